// The background update thread.
#pragma once

#include "framework/core/app_handle.hpp"

namespace brivel {

// Body of the background update thread, started by set-up.
void update_check_thread_main(fw::AppHandle app);

}  // namespace brivel
