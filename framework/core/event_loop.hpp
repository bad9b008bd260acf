// The main thread's event loop, as a backend runs it. Posting is the one way other threads
// reach the main thread; a posted task never runs inside the call that posts it.
//
// Threading: post() and on_main_thread() are safe from any thread; run() is called on the
// thread that becomes the main thread, quit() on the main thread.
#pragma once

#include <array>
#include <csignal>
#include <functional>

#include "framework/base/result.hpp"

namespace fw {

class EventLoop {
 public:
  virtual ~EventLoop() = default;

  // Runs the loop on the calling thread; calls `on_ready` once from inside the loop; returns
  // after quit(). While it runs, the loop is the process's handler of kTerminationSignals: it
  // reports each one to the backend's termination_signal callback on the main thread instead
  // of letting it end the process on the spot.
  virtual void run(std::function<void()> on_ready) = 0;
  // Ends the loop. Tasks still queued are dropped, and tasks posted afterwards are refused.
  virtual void quit() = 0;
  // Queues a task for the main thread, behind every task queued before it. Tasks wait while
  // an application-modal dialog is open. An exception that leaves a task ends the process
  // (exit code 101): nobody could handle it.
  virtual Status post(std::function<void()> task) = 0;
  // Queues a task that must not wait for anybody's answer (an exit request): it runs ahead of
  // the queued tasks, and even while an application-modal dialog holds them. Refused after
  // quit(), like post().
  virtual Status post_ahead(std::function<void()> task) = 0;
  virtual bool on_main_thread() const = 0;
};

// The signals by which a session manager, a service manager or a terminal ends a program.
inline constexpr std::array<int, 3> kTerminationSignals = {SIGTERM, SIGHUP, SIGINT};

// The text of a post refused because the loop has ended.
inline constexpr const char* kLoopEndedError = "failed to send message to the event loop: it has ended";

}  // namespace fw
