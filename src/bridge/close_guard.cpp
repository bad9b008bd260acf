#include "src/bridge/close_guard.hpp"

#include "config/app_config.hpp"

namespace brivel {

bool close_guard_should_intercept(CloseGuard& guard) {
  return close_guard_should_intercept_at(guard, std::chrono::steady_clock::now());
}

bool close_guard_should_intercept_at(CloseGuard& guard, std::chrono::steady_clock::time_point now) {
  if (!guard.ready.load() || guard.closing.load()) return false;
  std::lock_guard lock(guard.mutex);
  if (!guard.first_request) {
    guard.first_request = now;
    return true;
  }
  // A clock reading earlier than the first request counts as no time elapsed.
  auto elapsed = now > *guard.first_request ? now - *guard.first_request : std::chrono::steady_clock::duration::zero();
  return elapsed < kCloseHoldWindow;
}

void close_guard_ready(CloseGuard& guard, bool ready) {
  guard.ready.exchange(ready);
  std::lock_guard lock(guard.mutex);
  guard.first_request.reset();
}

fw::Status close_after_save(fw::AppHandle& app) {
  auto main = app.get_webview_window(config::kMainWindowLabel);
  if (!main) return fw::fail("Main window is unavailable");
  CloseGuard& guard = app.state<CloseGuard>();
  guard.closing.exchange(true);
  // The same request as the window manager's close button: it reaches on_window_event, where
  // the guard now lets it through. Once set, `closing` stays set for the process's life.
  if (!main->close()) {
    guard.closing.exchange(false);
    return fw::fail("runtime error: failed to send message to the webview");
  }
  return {};
}

void on_page_load(fw::AppHandle& app, fw::WebviewWindow& webview, const fw::PageLoadEvent& event) {
  if (webview.label() != config::kMainWindowLabel || event.stage != fw::PageLoadEvent::Stage::Started) return;
  app.state<CloseGuard>().ready.exchange(false);
}

void on_window_event(fw::AppHandle& app, fw::WebviewWindow& window, fw::WindowEvent& event) {
  if (event.kind != fw::WindowEvent::Kind::CloseRequested || window.label() != config::kMainWindowLabel) return;
  if (!close_guard_should_intercept(app.state<CloseGuard>())) return;
  event.prevent_close();
  (void)window.eval(std::string(kCloseRequestedScript));
}

}  // namespace brivel
