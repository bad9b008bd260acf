// The run-event callback: holds exit requests for the close guard and cleans up when the
// application exits. Called on the main thread.
#pragma once

#include "framework/core/app_handle.hpp"
#include "framework/core/events.hpp"

namespace brivel {

void on_run_event(fw::AppHandle& app, fw::RunEvent& event);

}  // namespace brivel
