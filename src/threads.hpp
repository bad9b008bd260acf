// Starting the shell's plain background threads. A thread that cannot be created is a
// programming error that ends the process.
#pragma once

#include <functional>

namespace brivel {

// Starts a detached thread running `body`; nobody waits for it.
void spawn_detached(std::function<void()> body);

}  // namespace brivel
