#include "src/bridge/close_guard.hpp"

#include "config/app_config.hpp"
#include "src/diagnostics.hpp"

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

void close_guard_ready_call(fw::AppHandle& app, const std::string& webview_label, bool ready, std::uint64_t document) {
  // The outgoing page runs until the next document commits, so a call it makes after the next
  // load has started arrives behind that load's start, which took the guard out: letting it
  // count would hold the new page's closes for a page that is no longer there.
  auto caller = app.get_webview_window(webview_label);
  if (caller && caller->document() != document) return;
  CloseGuard& guard = app.state<CloseGuard>();
  // The document first: whoever sees `ready` set sees whose report it is.
  guard.ready_document.exchange(document);
  close_guard_ready(guard, ready);
}

bool close_guard_page_gone(CloseGuard& guard) {
  bool was_ready = guard.ready.exchange(false);
  std::lock_guard lock(guard.mutex);
  bool held = guard.first_request.has_value();
  guard.first_request.reset();
  return was_ready && held && !guard.closing.load();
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
  if (window.label() != config::kMainWindowLabel) return;
  CloseGuard& guard = app.state<CloseGuard>();
  if (event.kind == fw::WindowEvent::Kind::PageProcessGone) {
    // A page that is gone cannot save or answer: a close held for it goes through now (the same
    // request as the close button's, which the guard now lets pass), and later ones at once.
    bool held = close_guard_page_gone(guard);
    shell_line(held ? "the page in the main window is gone (its process ended): closing the window"
                    : "the page in the main window is gone (its process ended)");
    if (held) (void)window.close();
    return;
  }
  if (event.kind != fw::WindowEvent::Kind::CloseRequested) return;
  // A report made by a page that "main" no longer shows does not hold the close.
  if (guard.ready.load() && guard.ready_document.load() != window.document()) guard.ready.exchange(false);
  if (!close_guard_should_intercept(guard)) return;
  event.prevent_close();
  (void)window.eval(std::string(kCloseRequestedScript));
}

}  // namespace brivel
