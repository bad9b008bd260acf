#include "src/run_events.hpp"

#include "config/app_config.hpp"
#include "framework/core/webview_window.hpp"
#include "src/app_states.hpp"
#include "src/bridge/close_guard.hpp"
#include "src/server/session_file.hpp"
#include "src/server/sidecar_slot.hpp"

namespace brivel {
namespace {

void on_exit_requested(fw::AppHandle& app, fw::ExitRequest& request) {
  // A request with a code (quit from the menu without a window, exit after the failure
  // dialog) is never held.
  if (request.code()) return;
  if (!close_guard_should_intercept(app.state<CloseGuard>())) return;
  request.prevent();
  if (auto main = app.get_webview_window(config::kMainWindowLabel)) {
    (void)main->eval(std::string(kCloseRequestedScript));
  }
}

void on_exit(fw::AppHandle& app) {
  app.state<Running>().wanted.exchange(false);
  Startup& startup = app.state<Startup>();
  std::lock_guard lock(startup.lock);
  // From here every launch, watcher, stop and restart of an earlier generation is stale.
  startup.generation.fetch_add(1);
  kill_server(app);
  if (auto data_dir = app.app_data_dir()) remove_session_files(*data_dir);
}

}  // namespace

void on_run_event(fw::AppHandle& app, fw::RunEvent& event) {
  switch (event.kind) {
    case fw::RunEvent::Kind::ExitRequested:
      on_exit_requested(app, *event.exit_request);
      break;
    case fw::RunEvent::Kind::Exit:
      on_exit(app);
      break;
    default:
      break;
  }
}

}  // namespace brivel
