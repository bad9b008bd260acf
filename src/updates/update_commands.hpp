// The bodies of the update commands that pages call: looking for an update, and installing
// the staged one. update_check blocks (it is run inside a runtime task); update_restart runs
// on the main thread and does not return when the install succeeds.
#pragma once

#include <nlohmann/json.hpp>

#include "framework/base/result.hpp"
#include "framework/core/app_handle.hpp"

namespace brivel {

fw::Result<nlohmann::json> update_check(fw::AppHandle app);
fw::Status update_restart(fw::AppHandle app);

}  // namespace brivel
