// The bodies of the update commands that pages call: looking for an update, and installing
// the staged one. update_check blocks (it is run inside a runtime task); update_restart
// returns at once and finishes on a thread of its own.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/base/result.hpp"
#include "framework/core/app_handle.hpp"

namespace brivel {

// Runs check_and_stage_update to completion: {"ready":false} or {"ready":true,"version":...},
// or the failure's text.
fw::Result<nlohmann::json> update_check(fw::AppHandle app);

// Installs the staged update, off the main thread: the install (a password prompt, then
// dpkg) runs on a thread owned by the application, holding `Pending` throughout, so the window
// goes on answering meanwhile. Returns at once. Fails, through `reject` on the main thread,
// with "no update" when nothing is staged, or with the install's text (the pair stays staged
// for another try). After an install that succeeds the pair is gone, and the main thread
// kills the server and restarts the program: `reject` is not called, and the page's call is
// left unanswered, as the page goes with the process. A second call while an install runs
// waits for it, and then finds nothing staged or tries the pair again. Any thread; `app`'s
// OwnedThreads stops the wait when the application exits (dpkg runs on by itself).
void update_restart(fw::AppHandle app, std::function<void(std::string)> reject);

}  // namespace brivel
