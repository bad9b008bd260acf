// The shell's entry: builds the compiled-in configuration, assembles the application on the
// framework and hands the main thread to its event loop.
#pragma once

#include <functional>

#include "framework/core/app.hpp"

namespace brivel {

// Never returns: the framework ends the process with the exit code.
[[noreturn]] void run();

// The configuration context, built by `build` on its own thread with an 8 MiB stack. A
// failure inside that thread ends the process with code 101 after one line on standard error.
fw::Context build_context_on_config_thread(std::function<fw::Context()> build);
// The same with the shell's compiled-in configuration.
fw::Context build_context_on_config_thread();

// The application builder with its facilities, managed states and hooks, in their order.
fw::Builder assemble_app();

// Registers the shell's managed states, in their order, on `builder`: the supervision's records,
// the close guard, the staged update, and the owner of the shell's threads.
void manage_states(fw::Builder& builder);

}  // namespace brivel
