#include "src/server/server_supervisor.hpp"

#include "src/diagnostics.hpp"
#include "src/server/launch_server.hpp"
#include "src/server/session_file.hpp"
#include "src/server/startup_failure.hpp"
#include "src/threads.hpp"

namespace brivel {

ServerSupervisor::ServerSupervisor(const fw::AppHandle& app)
    : app_(app), startup_(app.state<Startup>()), running_(app.state<Running>()), sidecar_(app.state<Sidecar>()) {}

void ServerSupervisor::start() const {
  std::lock_guard lock(startup_.lock);
  start_locked();
}

void ServerSupervisor::start_locked() const {
  if (running_.wanted.exchange(true)) return;  // a launch is already wanted
  std::uint64_t generation = startup_.generation.fetch_add(1) + 1;
  spawn_owned(app_, "server-launch", [app = app_, generation](std::stop_token stop) {
    launch_server_thread_main(app, generation, std::move(stop));
  });
}

void ServerSupervisor::stopped(std::uint64_t generation) const {
  {
    std::lock_guard lock(startup_.lock);
    if (!current(generation)) return;
    // An empty slot, or another generation's child, means an exit or an update restart has
    // already disposed of this server: not a stop of ours.
    std::optional<fw::process::ChildHandle> child = take_server_child(app_, generation);
    if (!child) return;
    // The process has ended; letting go of the handle closes its input pipe, nothing more.
  }
  std::uint32_t previous = startup_.stops.fetch_add(1);
  if (previous < kRestartsAllowed) {
    shell_line(kRestartNotice);
    spawn_owned(app_, "server-restart",
                [app = app_, generation](std::stop_token) { restart_server_thread_main(app, generation); });
    return;
  }
  report_startup_failure(app_, engine_failure(std::string(kTooManyStopsDetails)));
}

void ServerSupervisor::restart(std::uint64_t generation) const {
  if (!current(generation)) return;  // cheap test first; the real one is under the lock
  std::lock_guard lock(startup_.lock);
  if (!current(generation)) return;
  // The exit clears Running before it takes the lock: a cleared flag under a current
  // generation means an exit has begun and waits for this lock. Nothing may start then.
  if (!running_.wanted.exchange(false)) return;
  start_locked();
}

void ServerSupervisor::shutdown() const {
  running_.wanted.exchange(false);
  std::lock_guard lock(startup_.lock);
  // From here every launch, watcher, stop and restart of an earlier generation is stale.
  startup_.generation.fetch_add(1);
  kill_server(app_);
  if (auto data_dir = app_.app_data_dir()) remove_session_files(*data_dir);
}

bool ServerSupervisor::adopt(std::uint64_t generation, fw::process::ChildHandle child) const {
  std::lock_guard lock(startup_.lock);
  if (!current(generation)) {
    (void)child.kill();
    return false;
  }
  std::lock_guard slot_lock(sidecar_.mutex);
  // Whatever the slot still held is let go, not killed: it belongs to no current launch.
  sidecar_.slot = SidecarSlot{generation, std::move(child)};
  return true;
}

std::unique_lock<std::mutex> ServerSupervisor::decision_lock() const { return std::unique_lock(startup_.lock); }

bool ServerSupervisor::current(std::uint64_t generation) const { return startup_.generation.load() == generation; }

bool ServerSupervisor::wanted(std::uint64_t generation) const {
  return current(generation) && running_.wanted.load();
}

std::uint32_t ServerSupervisor::stop_count() const { return startup_.stops.load(); }

void start_server(const fw::AppHandle& app) { ServerSupervisor(app).start(); }

void on_server_stopped(const fw::AppHandle& app, std::uint64_t generation) {
  ServerSupervisor(app).stopped(generation);
}

void restart_server_thread_main(fw::AppHandle app, std::uint64_t generation) {
  ServerSupervisor(app).restart(generation);
}

}  // namespace brivel
