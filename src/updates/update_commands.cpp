#include "src/updates/update_commands.hpp"

#include "src/server/sidecar_slot.hpp"
#include "src/updates/check_and_stage.hpp"
#include "src/updates/pending.hpp"
#include "src/threads.hpp"

namespace brivel {

fw::Result<nlohmann::json> update_check(fw::AppHandle app) {
  auto result = check_and_stage_update(app);
  if (!result) return fw::fail(result.error());
  return result->to_json();
}

namespace {

// The answer to the page goes out from the main thread; once the loop has ended there is no
// page left to answer.
void reject_on_main_thread(const fw::AppHandle& app, const std::function<void(std::string)>& reject,
                           std::string text) {
  (void)app.run_on_main_thread([reject, text = std::move(text)] { reject(text); });
}

void install_staged_update(fw::AppHandle app, const std::function<void(std::string)>& reject,
                           std::stop_token stop) {
  Pending& pending = app.state<Pending>();
  std::optional<StagedUpdate> installed;
  {
    // Held across the install, so a check finishing meanwhile cannot swap the pair under it,
    // and a second restart waits for this one.
    std::unique_lock lock(pending.mutex);
    if (stop.stop_requested()) return;  // the application is ending; no page is left
    if (!pending.staged) return reject_on_main_thread(app, reject, "no update");
    auto done = fw::updater::Updater::install(pending.staged->update, pending.staged->bytes, stop);
    if (!done) {
      // A package that is not the release it was offered as can never be installed: it is not
      // kept for another try (a later check downloads the release again).
      std::optional<StagedUpdate> rejected;
      if (done.error().package_rejected) rejected.swap(pending.staged);
      lock.unlock();
      return reject_on_main_thread(app, reject, done.error().text);
    }
    installed.swap(pending.staged);
  }
  installed.reset();
  (void)app.run_on_main_thread([app] {
    kill_server(app);
    app.restart();
  });
}

}  // namespace

void update_restart(fw::AppHandle app, std::function<void(std::string)> reject) {
  spawn_owned(app, "update-install", [app, reject = std::move(reject)](std::stop_token stop) {
    install_staged_update(app, reject, std::move(stop));
  });
}

}  // namespace brivel
