#include "src/setup.hpp"

#include "src/server/start_server.hpp"
#include "src/threads.hpp"
#include "src/updates/update_thread.hpp"

namespace brivel {

fw::Status setup_app(fw::AppHandle& app) {
  spawn_detached([app] { start_server_thread_main(app); });
  spawn_detached([app] { update_check_thread_main(app); });
  return {};
}

void start_server_thread_main(fw::AppHandle app) { start_server(app); }

}  // namespace brivel
