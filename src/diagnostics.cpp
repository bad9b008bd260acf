/*
 * Writes tagged diagnostic lines, where relayed server lines go to standard output or standard
 * error as the caller chooses.
 */
#include "src/diagnostics.hpp"

#include <unistd.h>

#include "framework/base/diagnostics.hpp"

namespace brivel {

void shell_line(std::string_view text) { fw::diagnostics::tagged_line(STDERR_FILENO, kShellTag, text); }

void relay_line(bool to_stdout, std::string_view text) {
  fw::diagnostics::tagged_line(to_stdout ? STDOUT_FILENO : STDERR_FILENO, "[next] ", text);
}

}  // namespace brivel
