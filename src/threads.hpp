// The shell's plain background threads, each owned by the application: the start-up thread,
// launch and restart threads of the server, the background update thread. Every one of them
// is a std::jthread kept in the managed state OwnedThreads; the exit handling asks them all
// to stop and joins them on the main thread, so none outlives the application's exit.
//
// Threading: spawn_owned is safe from any thread (an owned thread may start another);
// stop_owned_threads runs on the main thread, which is never an owned thread, so a thread is
// never asked to join itself. A thread that cannot be created is a programming error that
// ends the process (exit code 101).
#pragma once

#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/app_handle.hpp"

namespace brivel {

// Managed state: the application's owned threads.
class OwnedThreads {
 public:
  OwnedThreads() = default;
  OwnedThreads(const OwnedThreads&) = delete;
  OwnedThreads& operator=(const OwnedThreads&) = delete;
  // Stops and joins whatever is still held (an application torn down without an exit).
  ~OwnedThreads();

  // Starts `body` on a new thread named `name` (at most 15 bytes are kept). Returns false,
  // starting nothing, once stop_all has run: the application is ending.
  bool start(std::string name, std::function<void(std::stop_token)> body);

  // Asks every thread to stop, then joins them all; later starts are refused.
  void stop_all();

  // Threads started and not yet joined (finished ones are joined at the next start).
  std::size_t held() const;

 private:
  struct Entry {
    std::shared_ptr<std::atomic<bool>> finished;
    std::jthread thread;
  };
  static void join_all(std::vector<Entry>& entries);

  mutable std::mutex mutex_;
  bool stopped_ = false;          // under `mutex_`
  std::vector<Entry> entries_;    // under `mutex_`
};

// The one way the shell starts a thread: owned by `app`'s OwnedThreads, told to stop through
// its stop token at exit and joined then. After the exit handling has stopped the threads,
// nothing is started.
void spawn_owned(const fw::AppHandle& app, std::string name, std::function<void(std::stop_token)> body);

// The exit handling's last step: stop and join every owned thread. Main thread only.
void stop_owned_threads(const fw::AppHandle& app);

}  // namespace brivel
