#include "src/server/restart_policy.hpp"

#include <mutex>

#include "src/app_states.hpp"
#include "src/diagnostics.hpp"
#include "src/server/sidecar_slot.hpp"
#include "src/server/start_server.hpp"
#include "src/server/startup_failure.hpp"
#include "src/threads.hpp"

namespace brivel {

std::atomic<std::uint32_t>& server_stop_count() {
  static std::atomic<std::uint32_t> count{0};
  return count;
}

void on_server_stopped(const fw::AppHandle& app, std::uint64_t generation) {
  {
    Startup& startup = app.state<Startup>();
    std::lock_guard lock(startup.lock);
    if (startup.generation.load() != generation) return;
    // An empty slot, or another generation's child, means an exit or an update restart has
    // already disposed of this server: not a stop of ours.
    std::optional<fw::process::ChildHandle> child = take_server_child(app, generation);
    if (!child) return;
    // The process has ended; letting go of the handle closes its input pipe, nothing more.
  }
  std::uint32_t previous = server_stop_count().fetch_add(1);
  if (previous < kRestartsAllowed) {
    shell_line(kRestartNotice);
    spawn_detached([app, generation] { restart_server_thread_main(app, generation); });
    return;
  }
  report_startup_failure(app, engine_failure(std::string(kTooManyStopsDetails)));
}

void restart_server_thread_main(fw::AppHandle app, std::uint64_t generation) {
  Startup& startup = app.state<Startup>();
  if (startup.generation.load() != generation) return;
  {
    std::lock_guard lock(startup.lock);
    if (startup.generation.load() != generation) return;
    app.state<Running>().wanted.exchange(false);
  }
  // start_server takes Startup::lock itself.
  start_server(app);
}

}  // namespace brivel
