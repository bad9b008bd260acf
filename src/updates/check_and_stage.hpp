// Looking for a newer release and staging it: check, download, verify, keep the package in
// `Pending` and announce it to the page. Blocks the calling thread (a runtime task or the
// background update thread) until done. One run at a time checks and downloads; a run that
// starts while one is under way waits for it and gives the same answer.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/base/result.hpp"
#include "framework/core/app_handle.hpp"

namespace brivel {

struct UpdateCheckResult {
  bool ready = false;
  std::string version;  // the staged release's version, when ready

  // {"ready":false} or {"ready":true,"version":"..."}. The JSON object keeps its keys sorted,
  // which is this order too.
  nlohmann::json to_json() const;
};

// A staged pair answers at once (no request, no event); a run under way is waited for and its
// answer given (no request, no event). Otherwise a new updater checks; a
// newer release is downloaded and verified, stored in `Pending` and announced in the window
// "main" (if there is one). Every failure is the facility's text; a failure stores nothing.
fw::Result<UpdateCheckResult> check_and_stage_update(const fw::AppHandle& app);

// The script that tells the page: a "brivel:update-ready" CustomEvent whose detail carries
// the version as a JSON string.
std::string update_ready_script(std::string_view version);

}  // namespace brivel
