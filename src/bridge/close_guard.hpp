// The close guard: lets the page in "main" hold a close of the window (or an exit of the
// application) for a few seconds while it saves. Used on the main thread; the state itself
// is safe to share (atomics plus one mutex held for a single read or write).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/base/result.hpp"

#include "framework/core/app_handle.hpp"
#include "framework/core/events.hpp"
#include "framework/core/webview_window.hpp"

namespace brivel {

struct CloseGuard {
  std::mutex mutex;
  std::optional<std::chrono::steady_clock::time_point> first_request;  // under `mutex`
  std::atomic<bool> ready{false};    // the page in "main" handles close requests
  std::atomic<bool> closing{false};  // a save-then-close is under way
  // The document of "main" (WebviewWindow::document()) whose page made the last report. Once
  // "main" shows another document, that report no longer counts.
  std::atomic<std::uint64_t> ready_document{0};
};

// How long a page may hold closes after the first held one.
inline constexpr std::chrono::seconds kCloseHoldWindow{5};

inline constexpr std::string_view kCloseRequestedScript =
    "window.dispatchEvent(new Event('brivel:close-requested'))";

// True when the caller must cancel the close or exit request and tell the page.
bool close_guard_should_intercept(CloseGuard& guard);
// The same decision at a given moment (the clock is read by the caller).
bool close_guard_should_intercept_at(CloseGuard& guard, std::chrono::steady_clock::time_point now);

// Page command: the page reports whether it handles close requests. Either answer ends any
// hold window, so the next request is judged afresh.
void close_guard_ready(CloseGuard& guard, bool ready);
// The command as a page's call brings it, with the document that made the call: a report from
// a document that its window no longer shows (an outgoing page's last words while the next page
// loads) arms nothing and changes nothing; any other is recorded as that document's. Main thread.
void close_guard_ready_call(fw::AppHandle& app, const std::string& webview_label, bool ready, std::uint64_t document);
// The page in "main" is gone with its process: it holds nothing any more. True when a close or
// exit request was held for it and has not been let through since, so that the caller can let
// the close go through now instead of waiting out the hold window for a page that cannot answer.
bool close_guard_page_gone(CloseGuard& guard);
// Page command: the page has saved; closes "main" with the guard released. Main thread.
fw::Status close_after_save(fw::AppHandle& app);

// Page-load hook: a page load starting in "main" takes the guard out until the new page
// reports ready again.
void on_page_load(fw::AppHandle& app, fw::WebviewWindow& webview, const fw::PageLoadEvent& event);
// Window-event hook: holds a close request of "main" while the guard says so, counting only a
// report of the document "main" shows; when the page's process ends, lets a held close go
// through.
void on_window_event(fw::AppHandle& app, fw::WebviewWindow& window, fw::WindowEvent& event);

}  // namespace brivel
