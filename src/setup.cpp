/*
 * Starts the server start-up thread and the update-check thread, both owned by the application,
 * then reports success.
 */
#include "src/setup.hpp"

#include "src/server/server_supervisor.hpp"
#include "src/threads.hpp"
#include "src/updates/update_thread.hpp"

namespace brivel {

fw::Status setup_app(fw::AppHandle& app) {
  // The stop token is dropped here, so start_server is never handed one.
  spawn_owned(app, "server-startup", [app](std::stop_token) { start_server_thread_main(app); });
  spawn_owned(app, "update-check", [app](std::stop_token stop) { update_check_thread_main(app, std::move(stop)); });
  return {};
}

void start_server_thread_main(fw::AppHandle app) { start_server(app); }

}  // namespace brivel
