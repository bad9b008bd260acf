#include "src/run_events.hpp"

#include "config/app_config.hpp"
#include "framework/core/webview_window.hpp"
#include "src/bridge/close_guard.hpp"
#include "src/server/server_supervisor.hpp"
#include "src/threads.hpp"

namespace brivel {
namespace {

void on_exit_requested(fw::AppHandle& app, fw::ExitRequest& request) {
  // A request with a code (quit from the menu without a window, exit after the failure
  // dialog) is never held.
  if (request.code()) return;
  // Only the page in "main" can finish what it holds the exit for; without it a held exit
  // would leave a process with no window and its server running.
  auto main = app.get_webview_window(config::kMainWindowLabel);
  if (!main) return;
  if (!close_guard_should_intercept(app.state<CloseGuard>())) return;
  request.prevent();
  (void)main->eval(std::string(kCloseRequestedScript));
}

void on_exit(fw::AppHandle& app) {
  ServerSupervisor(app).shutdown();
  // Last, after the generation has advanced: whatever a launch or restart thread still does
  // is stale now, and each of them ends promptly when asked.
  stop_owned_threads(app);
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
