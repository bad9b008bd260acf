// The supervision of the server: one ServerSupervisor decides when a server starts, what an
// end of a ready server means, when a restart may go ahead and what an exit does, all under
// one lock order: Startup::lock, then (inside it) the Sidecar mutex.
//
// The supervisor is reached through the application's managed states: it holds no data of
// its own and is made where it is needed (`ServerSupervisor(app)`, a few references). Its
// data are the records the framework manages by type, `Startup` (the generation, the stop
// count and the decision lock), `Running` (whether a server is wanted) and `Sidecar` (the
// child slot); nothing else changes them.
//
// The generation protocol: every start takes a new generation; a launch, stop or restart
// whose generation is no longer current is stale and acts on no server. The exit advances
// the generation, so everything begun before it becomes stale.
//
// Threading: safe from any thread. start() and restart() run on the start-up thread and on
// restart threads, stopped() inside an output watcher, adopt() and the launch's checks on a
// launch thread, shutdown() in the exit handling on the main thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "framework/core/app_handle.hpp"
#include "framework/process/child_handle.hpp"
#include "src/app_states.hpp"
#include "src/server/sidecar_slot.hpp"

namespace brivel {

inline constexpr std::uint32_t kRestartsAllowed = 3;
inline constexpr std::string_view kRestartNotice = "server stopped unexpectedly, starting it again";
inline constexpr std::string_view kTooManyStopsDetails = "the server stopped 4 times in this session";

class ServerSupervisor {
 public:
  explicit ServerSupervisor(const fw::AppHandle& app);

  // Starts a launch in a new generation unless a server is already wanted. The launch thread
  // is created while Startup::lock is held, so no exit can come between the new generation
  // and the thread that owns it.
  void start() const;

  // The server of `generation` ended after it was ready. Counted only while it is the
  // current generation and the slot still holds its child; stops 1 to 3 start a restart
  // thread, the fourth ends in the start-up failure dialog.
  void stopped(std::uint64_t generation) const;

  // Starts the server again unless `generation` became stale or an exit has begun. The
  // decision and the start of the new launch happen under one hold of Startup::lock, so an
  // exit lands either before (nothing is started) or after (the new launch is stale).
  void restart(std::uint64_t generation) const;

  // The exit: no server is wanted any more, the generation advances, the current child is
  // killed and the session files are removed. Main thread.
  void shutdown() const;

  // Makes `child` the server of `generation` when that generation is still current;
  // otherwise kills it. False when the launch has become stale.
  bool adopt(std::uint64_t generation, fw::process::ChildHandle child) const;

  // Startup::lock, for the few launch steps that must not interleave with an exit.
  std::unique_lock<std::mutex> decision_lock() const;

  // `generation` is the current one (read without the lock).
  bool current(std::uint64_t generation) const;
  // ... and a server is wanted.
  bool wanted(std::uint64_t generation) const;

  // The stops counted so far in this application's life.
  std::uint32_t stop_count() const;

 private:
  // start() with Startup::lock already held by the caller.
  void start_locked() const;

  fw::AppHandle app_;
  Startup& startup_;
  Running& running_;
  Sidecar& sidecar_;
};

// The entry points by which the rest of the shell reaches the supervisor.

// Safe from any thread. Does nothing when a server is already wanted.
void start_server(const fw::AppHandle& app);

// Called by the output watcher when the server of `generation` ended after it was ready.
void on_server_stopped(const fw::AppHandle& app, std::uint64_t generation);

// Body of a restart thread.
void restart_server_thread_main(fw::AppHandle app, std::uint64_t generation);

}  // namespace brivel
