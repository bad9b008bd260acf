// Programming errors that no caller can recover from: a thread that cannot be created, a
// managed state that was never registered, a lock whose holder died, an exception that left
// a hook or a task. They end the process with one clear line on standard error and exit
// code 101. This is the one way the framework and the application end the process on such
// an error.
#pragma once

#include <string_view>

namespace fw {

inline constexpr int kFatalExitCode = 101;

// Writes "<diagnostic prefix><message>" on standard error and ends the process with code 101.
// Safe from any thread; does not run static destructors (other threads may still use them).
[[noreturn]] void fatal(std::string_view message);

// Runs `body`; an exception that leaves it is fatal, named after `what`. For code that runs
// inside a C callback or at the top of a thread or task, where nothing could handle it.
template <class F>
void fatal_on_exception(std::string_view what, F&& body) noexcept;

}  // namespace fw

#include "framework/base/fatal_inl.hpp"
