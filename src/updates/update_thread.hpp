// The background update thread.
#pragma once

#include <stop_token>

#include "framework/core/app_handle.hpp"

namespace brivel {

// Body of the background update thread, started by set-up as an owned thread; it returns
// promptly once `stop` is requested (the application is exiting).
void update_check_thread_main(fw::AppHandle app, std::stop_token stop);

}  // namespace brivel
