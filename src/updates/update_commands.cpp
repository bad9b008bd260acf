#include "src/updates/update_commands.hpp"

#include "src/server/sidecar_slot.hpp"
#include "src/updates/check_and_stage.hpp"
#include "src/updates/pending.hpp"

namespace brivel {

fw::Result<nlohmann::json> update_check(fw::AppHandle app) {
  auto result = check_and_stage_update(app);
  if (!result) return fw::fail(result.error());
  return result->to_json();
}

fw::Status update_restart(fw::AppHandle app) {
  Pending& pending = app.state<Pending>();
  std::optional<StagedUpdate> installed;
  {
    // Held across the install, so a check finishing meanwhile cannot swap the pair under it.
    std::lock_guard lock(pending.mutex);
    if (!pending.staged) return fw::fail("no update");
    if (fw::Status done = fw::updater::Updater::install(pending.staged->update, pending.staged->bytes); !done) {
      return done;
    }
    installed.swap(pending.staged);
  }
  installed.reset();
  kill_server(app);
  app.restart();
  return {};
}

}  // namespace brivel
