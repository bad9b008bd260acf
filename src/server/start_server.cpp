#include "src/server/start_server.hpp"

#include <mutex>

#include "src/app_states.hpp"
#include "src/server/launch_server.hpp"
#include "src/threads.hpp"

namespace brivel {

void start_server(const fw::AppHandle& app) {
  Startup& startup = app.state<Startup>();
  std::lock_guard lock(startup.lock);
  if (app.state<Running>().wanted.exchange(true)) return;  // a launch is already wanted
  std::uint64_t generation = startup.generation.fetch_add(1) + 1;
  // Created under the lock: no exit can slip in between taking the generation and starting
  // the launch that owns it.
  spawn_detached([app, generation] { launch_server_thread_main(app, generation); });
}

}  // namespace brivel
