// Programming errors that no caller can recover from: a thread that cannot be created, a
// managed state that was never registered, a lock whose holder died. They end the process
// with one clear line on standard error and exit code 101.
#pragma once

#include <string_view>

namespace fw {

inline constexpr int kFatalExitCode = 101;

// Writes "[shell] <message>" on standard error and ends the process with code 101.
// Safe from any thread; does not run static destructors (other threads may still use them).
[[noreturn]] void fatal(std::string_view message);

}  // namespace fw
