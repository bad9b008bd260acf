// The bodies of the update commands that pages call: looking for an update, and installing
// the staged one. update_check blocks (it is run inside a runtime task); update_restart runs
// on the main thread.
#pragma once

#include <nlohmann/json.hpp>

#include "framework/base/result.hpp"
#include "framework/core/app_handle.hpp"

namespace brivel {

// Runs check_and_stage_update to completion: {"ready":false} or {"ready":true,"version":...},
// or the failure's text.
fw::Result<nlohmann::json> update_check(fw::AppHandle app);

// Installs the staged update. Fails with "no update" when nothing is staged, or with the
// install's text (the pair stays staged for another try). After an install that succeeds the
// pair is gone, the server is killed and the restart is under way: the process is about to
// end, so the caller should leave the page's call unanswered.
fw::Status update_restart(fw::AppHandle app);

}  // namespace brivel
