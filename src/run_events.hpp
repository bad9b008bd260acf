// The run-event callback: holds exit requests for the close guard, turns a termination signal
// into a close of "main" and cleans up when the application exits. Called on the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "framework/core/app_handle.hpp"
#include "framework/core/events.hpp"

namespace brivel {

// Managed state: the termination signals received so far. The first closes "main" as its
// close button would, so the close guard can give a ready page its time to save; any later
// one, or the end of that time, exits at once. Safe from any thread.
struct TerminationSignals {
  std::atomic<unsigned> received{0};
};

// How long the close that a signal starts may stay held before the shell ends anyway: the
// close guard's hold window (less when a hold window was already running at the signal). A
// signal is sent once, not repeated like a user's clicks, so nothing else would come to end a
// close that a page holds and never finishes, or a page that keeps re-arming the guard.
inline constexpr std::chrono::milliseconds kSignalCloseDeadline{5000};

void on_run_event(fw::AppHandle& app, fw::RunEvent& event);

}  // namespace brivel
