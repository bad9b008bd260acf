// The set-up hook: starts the shell's two long-lived background threads once the main
// window exists. Called once, on the main thread.
#pragma once

#include "framework/core/app_handle.hpp"

namespace brivel {

fw::Status setup_app(fw::AppHandle& app);
// Body of the start-up thread.
void start_server_thread_main(fw::AppHandle app);

}  // namespace brivel
