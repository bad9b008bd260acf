// Starting the server: a new start generation and a launch thread, when a server is wanted
// and none is already being started.
#pragma once

#include "framework/core/app_handle.hpp"

namespace brivel {

// Safe from any thread. Does nothing when a server is already wanted.
void start_server(const fw::AppHandle& app);

}  // namespace brivel
