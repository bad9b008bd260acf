// The shell's diagnostic lines: "[shell] <text>" on standard error, and the server's relayed
// lines, "[next] <text>". Each line is written with one call so threads never tear a line.
// Safe from any thread; a failed write is ignored (a GUI program may have no streams).
#pragma once

#include <string_view>

namespace brivel {

// The tag of the shell's own lines; `run` makes it the framework's diagnostic prefix too.
inline constexpr std::string_view kShellTag = "[shell] ";

void shell_line(std::string_view text);
void relay_line(bool to_stdout, std::string_view text);

}  // namespace brivel
