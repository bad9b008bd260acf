/*
 * Flushes stdout before _exit, which skips the stdio buffer flush that exit would do.
 */
#include "framework/base/fatal.hpp"

#include <unistd.h>

#include <cstdio>

#include "framework/base/diagnostics.hpp"

namespace fw {

void fatal(std::string_view message) {
  std::fflush(stdout);
  diagnostics::line(message);
  ::_exit(kFatalExitCode);
}

}  // namespace fw
