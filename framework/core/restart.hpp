// Starting the program again in place of this process, after the application has ended.
// Called on the main thread once the event loop is over; never returns.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fw {

// Executes the first of `programs` that can be executed, with `args` (the first being the
// name the program sees as its own). The program inherits descriptors 0-2 only. When none can, writes one diagnostic line naming each
// program tried with the reason it failed, and ends the process with exit code 1: a restart
// that leaves nothing running must not look like a normal close.
[[noreturn]] void restart_program(const std::vector<std::filesystem::path>& programs,
                                  const std::vector<std::string>& args);

}  // namespace fw
