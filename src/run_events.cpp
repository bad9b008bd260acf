#include "src/run_events.hpp"

#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>

#include "config/app_config.hpp"
#include "framework/core/webview_window.hpp"
#include "src/bridge/close_guard.hpp"
#include "src/diagnostics.hpp"
#include "src/server/server_supervisor.hpp"
#include "src/server/startup_failure.hpp"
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

std::string signal_name(int signal) {
  const char* abbrev = ::sigabbrev_np(signal);
  return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(signal);
}

// When the close that a signal starts must have ended: its own time from now, or sooner when
// the page already holds an earlier close, whose hold window the signal's close shares.
std::chrono::steady_clock::time_point signal_close_deadline(fw::AppHandle& app) {
  auto deadline = std::chrono::steady_clock::now() + kSignalCloseDeadline;
  CloseGuard& guard = app.state<CloseGuard>();
  if (!guard.ready.load() || guard.closing.load()) return deadline;
  std::lock_guard lock(guard.mutex);
  if (guard.first_request) deadline = std::min(deadline, *guard.first_request + kCloseHoldWindow);
  return deadline;
}

// The code of an exit that a signal leads to: a signal does not turn a start-up failure that
// was reported into a success.
int signal_exit_code(const fw::AppHandle& app) {
  return app.state<StartupFailureShown>().shown.load() ? kStartupFailureExitCode : 0;
}

// Ends the application once the deadline has passed, unless the exit comes first and stops
// the thread. An exit that is under way by then ignores the request. The request is not held
// behind an open dialog (AppHandle::exit from another thread).
void end_after_deadline(fw::AppHandle app, std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // Nothing notifies `wake`: the wait ends at the deadline or when the stop is requested.
  (void)wake.wait_until(lock, stop, deadline, [] { return false; });
  if (stop.stop_requested()) return;
  shell_line("the page did not close within the time it is given: exiting");
  app.exit(signal_exit_code(app));
}

void on_termination_signal(fw::AppHandle& app, fw::TerminationSignal& signal) {
  signal.handle();
  std::string name = signal_name(signal.number());
  if (app.state<TerminationSignals>().received.fetch_add(1) > 0) {
    // A second signal while the first's close runs: the sender insists. Exit now, through the
    // same clean-up; an exit request with a code is never held.
    shell_line(name + " received again: exiting");
    app.exit(signal_exit_code(app));
    return;
  }
  if (app.state<StartupFailureShown>().shown.load()) {
    // The failure dialog is open (or its answer is being carried out): the shell is ending
    // with code 1 anyway, and while the dialog waits the page's calls wait too, so a page
    // could not save. Nothing is gained by waiting for an answer that a session which ends
    // will never give.
    shell_line(name + " received after the start-up failure: exiting");
    app.exit(kStartupFailureExitCode);
    return;
  }
  // The same request as the window's close button, so the close guard decides: a ready page
  // is told and may save first; otherwise the window closes and the application exits.
  auto main = app.get_webview_window(config::kMainWindowLabel);
  if (!main || !main->close()) {
    shell_line(name + " received: exiting");
    app.exit(0);
    return;
  }
  shell_line(name + " received: closing the main window");
  spawn_owned(app, "signal-deadline", [app, deadline = signal_close_deadline(app)](std::stop_token stop) {
    end_after_deadline(app, deadline, std::move(stop));
  });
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
    case fw::RunEvent::Kind::TerminationSignal:
      on_termination_signal(app, *event.termination_signal);
      break;
    default:
      break;
  }
}

}  // namespace brivel
