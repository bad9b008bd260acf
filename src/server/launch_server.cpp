#include "src/server/launch_server.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "config/app_config.hpp"
#include "framework/acl/parsed_url.hpp"
#include "framework/core/webview_window.hpp"
#include "framework/base/os_error.hpp"
#include "framework/process/sidecar.hpp"
#include "framework/runtime/runtime.hpp"
#include "src/app_states.hpp"
#include "src/diagnostics.hpp"
#include "src/server/output_watcher.hpp"
#include "src/server/port_reservation.hpp"
#include "src/server/readiness_wait.hpp"
#include "src/server/server_env.hpp"
#include "src/server/server_output.hpp"
#include "src/server/session_file.hpp"
#include "src/server/sidecar_slot.hpp"
#include "src/server/startup_failure.hpp"
#include "src/server/utf8_text.hpp"

namespace brivel {
namespace {

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::string joined_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text.push_back('\n');
    text.append(lines[i]);
  }
  return text;
}

// The parts of a launch that every step needs: its generation and the two states that decide
// whether it is still wanted.
class Launch {
 public:
  Launch(const fw::AppHandle& app, std::uint64_t generation)
      : app_(app), generation_(generation), startup_(app.state<Startup>()), running_(app.state<Running>()) {}

  const fw::AppHandle& app() const { return app_; }
  std::uint64_t generation() const { return generation_; }
  Startup& startup() const { return startup_; }

  bool current() const { return startup_.generation.load() == generation_; }
  bool wanted() const { return current() && running_.wanted.load(); }

  // A failure of this launch: told to the user while the launch is current and a server is
  // wanted, dropped silently otherwise.
  void report(std::optional<std::string> diagnostic, std::string details) const {
    if (!wanted()) return;
    if (diagnostic) shell_line(*diagnostic);
    report_startup_failure(app_, engine_failure(std::move(details)));
  }

 private:
  const fw::AppHandle& app_;
  std::uint64_t generation_;
  Startup& startup_;
  Running& running_;
};

}  // namespace

std::string session_url(std::uint16_t port, std::string_view key) {
  return "http://127.0.0.1:" + std::to_string(port) + "/__brivel/session?k=" + std::string(key);
}

fw::Result<fw::process::SpawnOptions> server_command(const fw::AppHandle&) {
  auto program = fw::process::sidecar_path(kServerRuntimeName);
  if (!program) return fw::fail(program.error());
  fw::process::SpawnOptions command;
  command.program = std::move(*program);
  command.stdin_mode = fw::process::Stdio::Pipe;
  command.stdout_mode = fw::process::Stdio::Pipe;
  command.stderr_mode = fw::process::Stdio::Pipe;
  // A console window is a Windows matter; a Linux child opens none.
  return command;
}

void launch_server_thread_main(fw::AppHandle app, std::uint64_t generation) { launch_server(app, generation); }

void launch_server(const fw::AppHandle& app, std::uint64_t generation) {
  launch_server(app, generation, kReadinessDeadline);
}

void launch_server(const fw::AppHandle& app, std::uint64_t generation, std::chrono::milliseconds readiness_deadline) {
  Launch launch(app, generation);

  // 1. Without a data directory nothing below can work, whatever the generation.
  auto data_dir = app.app_data_dir();
  if (!data_dir) {
    report_startup_failure(app, engine_failure("missing app data directory: " + data_dir.error()));
    return;
  }

  // 2. Files an earlier server (or run) left behind must not be read by the new one.
  {
    std::lock_guard lock(launch.startup().lock);
    if (!launch.current()) return;
    remove_session_files(*data_dir);
  }

  // 3. The port, held until just before the spawn.
  auto reservation = reserve_server_port();
  if (!reservation) {
    launch.report("failed to reserve sidecar port: " + reservation.error(), reservation.error());
    return;
  }
  const std::uint16_t port = reservation->port();
  auto launch_failed = [&](const std::string& error) {
    reservation->release();
    launch.report("failed to start server on port " + std::to_string(port) + ": " + error, error);
  };

  // 4. The server directory.
  auto script = app.resolve_resource(kServerScriptResource);
  if (!script) return launch_failed(script.error());
  if (!script->has_parent_path()) return launch_failed("bundled server directory not found");
  const std::filesystem::path server_dir = script->parent_path();

  // 5. The media directory, which the server expects to exist.
  auto data_dir_again = app.app_data_dir();
  if (!data_dir_again) return launch_failed(data_dir_again.error());
  const std::filesystem::path media_dir = *data_dir_again / kMediaDirName;
  std::error_code media_error;
  std::filesystem::create_directories(media_dir, media_error);
  if (media_error) {
    return launch_failed(fw::os_error_text(media_error.value()));
  }

  // 6. The session key: never printed, handed on only to the server, the file and the URL.
  auto session_key = make_session_key();
  if (!session_key) return launch_failed(session_key.error());

  // 7. The command.
  const ServerEnv& env = read_server_env();
  auto command = server_command(app);
  if (!command) return launch_failed(command.error());
  command->cwd = server_dir;
  command->args = {"--disable-warning=ExperimentalWarning", "-r", "./sidecar-guard.js", "server.js"};
  command->env_overrides = {
      {"PATH", env.path},
      {"PORT", std::to_string(port)},
      {"HOSTNAME", "127.0.0.1"},
      {"NODE_ENV", "production"},
      {"BRIVEL_DATA_DIR", path_text(*data_dir)},
      {"BRIVEL_MEDIA_DIR", path_text(media_dir)},
      {"BRIVEL_SESSION", *session_key},
  };
  if (env.imagegen_model) command->env_overrides.emplace_back("ZUZOV_IMAGEGEN_MODEL", *env.imagegen_model);

  // 8. The spawn; the port is let go only now, so nobody else takes it meanwhile.
  reservation->release();
  auto spawned = fw::process::spawn_sidecar(*command);
  if (!spawned) return launch_failed(spawned.error());
  std::shared_ptr<fw::process::EventChannel> channel = std::move(spawned->first);

  // 9. The child becomes the current server, unless an exit or a newer start came first.
  {
    std::lock_guard lock(launch.startup().lock);
    if (!launch.current()) {
      (void)spawned->second.kill();
      return;
    }
    Sidecar& sidecar = app.state<Sidecar>();
    std::lock_guard slot_lock(sidecar.mutex);
    // Whatever the slot still held is let go, not killed: it belongs to no current launch.
    sidecar.slot = SidecarSlot{generation, std::move(spawned->second)};
  }

  // 10. The watcher.
  auto output = std::make_shared<ServerOutput>();
  app.runtime().spawn([app, channel, output, generation] { watch_server_output(app, channel, output, generation); });

  // 11.
  if (!launch.current()) {
    kill_server_generation(app, generation);
    return;
  }

  // 12. The readiness wait.
  bool ready = wait_for_readiness(*output, port, readiness_deadline);

  // 13.
  if (!ready) {
    bool report = launch.wanted();
    kill_server_generation(app, generation);
    if (!report) return;
    std::string details = joined_lines(output->copy_lines());
    shell_line("server never came up on port " + std::to_string(port));
    report_startup_failure(app, engine_failure(std::move(details)));
    return;
  }

  // 14. Under the lock, so that an exit cannot come between the file and the navigation.
  std::lock_guard lock(launch.startup().lock);
  if (!launch.wanted()) {
    kill_server_generation(app, generation);
    return;
  }
  fw::Status written = write_session_file(*data_dir, port, *session_key);
  if (!written) {
    kill_server_generation(app, generation);
    report_startup_failure(app, engine_failure("failed to write session file: " + written.error()));
    return;
  }
  std::string url = session_url(port, *session_key);
  if (!fw::acl::parse_url(url)) return;
  if (auto main = app.get_webview_window(config::kMainWindowLabel)) (void)main->navigate(std::move(url));
}

}  // namespace brivel
