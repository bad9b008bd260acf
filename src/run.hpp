// The shell's entry: builds the compiled-in configuration, assembles the application on the
// framework and hands the main thread to its event loop.
#pragma once

#include "framework/core/app.hpp"

namespace brivel {

// Exit code of the process when the configuration or the application cannot be built.
inline constexpr int kBuildFailureExitCode = 101;

// Never returns: the framework ends the process with the exit code.
[[noreturn]] void run();

// The configuration context, built on its own thread with an 8 MiB stack.
fw::Context build_context_on_config_thread();

// The application builder with its facilities, managed states and hooks, in their order.
fw::Builder assemble_app();

}  // namespace brivel
