#include "src/server/launch_server.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "config/app_config.hpp"
#include "framework/acl/parsed_url.hpp"
#include "framework/base/os_error.hpp"
#include "framework/core/webview_window.hpp"
#include "framework/process/sidecar.hpp"
#include "framework/runtime/runtime.hpp"
#include "src/diagnostics.hpp"
#include "src/server/output_watcher.hpp"
#include "src/server/port_reservation.hpp"
#include "src/server/readiness_wait.hpp"
#include "src/server/server_env.hpp"
#include "src/server/server_output.hpp"
#include "src/server/server_supervisor.hpp"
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

// What prepare() hands to spawn(): everything the server is started with.
struct Prepared {
  std::filesystem::path data_dir;
  PortReservation reservation;
  std::string session_key;
  fw::process::SpawnOptions command;
};

// What spawn() hands on: the child runs as the current server and its watcher reads it.
struct Spawned {
  std::uint16_t port = 0;
  std::filesystem::path data_dir;
  std::string session_key;
  std::shared_ptr<ServerOutput> output;
};

class ServerLaunch {
 public:
  ServerLaunch(const fw::AppHandle& app, std::uint64_t generation)
      : app_(app), generation_(generation), supervisor_(app) {}

  std::optional<Prepared> prepare() const;
  std::optional<Spawned> spawn(Prepared prepared) const;
  bool await_readiness(const Spawned& spawned, std::chrono::milliseconds deadline, std::stop_token stop) const;
  void publish(const Spawned& spawned) const;

 private:
  // A failure of this launch: told to the user while the launch is current and a server is
  // wanted, dropped silently otherwise.
  void report(std::optional<std::string> diagnostic, std::string details) const {
    if (!supervisor_.wanted(generation_)) return;
    if (diagnostic) shell_line(*diagnostic);
    report_startup_failure(app_, engine_failure(std::move(details)));
  }

  // The failure of a step between the port and the spawn: the port is let go first. Ends
  // the step (returns nothing).
  std::nullopt_t launch_failed(PortReservation& reservation, const std::string& error) const {
    reservation.release();
    report("failed to start server on port " + std::to_string(reservation.port()) + ": " + error, error);
    return std::nullopt;
  }

  const fw::AppHandle& app_;
  std::uint64_t generation_;
  ServerSupervisor supervisor_;
};

std::optional<Prepared> ServerLaunch::prepare() const {
  std::optional<std::filesystem::path> data_dir = launch_data_dir(app_, app_.app_data_dir());
  if (!data_dir) return std::nullopt;

  // Files an earlier server (or run) left behind must not be read by the new one.
  {
    auto lock = supervisor_.decision_lock();
    if (!supervisor_.current(generation_)) return std::nullopt;
    remove_session_files(*data_dir);
  }

  // The port, held until just before the spawn.
  auto reservation = reserve_server_port();
  if (!reservation) {
    report("failed to reserve sidecar port: " + reservation.error(), reservation.error());
    return std::nullopt;
  }

  auto server_dir = server_directory(app_.resolve_resource(kServerScriptResource));
  if (!server_dir) return launch_failed(*reservation, server_dir.error());

  // The media directory, which the server expects to exist.
  auto data_dir_again = app_.app_data_dir();
  if (!data_dir_again) return launch_failed(*reservation, data_dir_again.error());
  const std::filesystem::path media_dir = *data_dir_again / kMediaDirName;
  std::error_code media_error;
  std::filesystem::create_directories(media_dir, media_error);
  if (media_error) return launch_failed(*reservation, fw::os_error_text(media_error.value()));

  // Never printed; handed on only to the server, the session file and the session URL.
  auto session_key = make_session_key();
  if (!session_key) return launch_failed(*reservation, session_key.error());

  const ServerEnv& env = read_server_env();
  auto command = server_command(app_);
  if (!command) return launch_failed(*reservation, command.error());
  command->cwd = *server_dir;
  command->args = {"--disable-warning=ExperimentalWarning", "-r", "./sidecar-guard.js", "server.js"};
  command->env_overrides = {
      {"PATH", env.path},
      {"PORT", std::to_string(reservation->port())},
      {"HOSTNAME", "127.0.0.1"},
      {"NODE_ENV", "production"},
      {"BRIVEL_DATA_DIR", path_text(*data_dir)},
      {"BRIVEL_MEDIA_DIR", path_text(media_dir)},
      {"BRIVEL_SESSION", *session_key},
  };
  if (env.imagegen_model) command->env_overrides.emplace_back("ZUZOV_IMAGEGEN_MODEL", *env.imagegen_model);
  return Prepared{std::move(*data_dir), std::move(*reservation), std::move(*session_key), std::move(*command)};
}

std::optional<Spawned> ServerLaunch::spawn(Prepared prepared) const {
  // The port is let go only now, so that nobody else takes it meanwhile.
  const std::uint16_t port = prepared.reservation.port();
  prepared.reservation.release();
  auto spawned = fw::process::spawn_sidecar(prepared.command);
  if (!spawned) return launch_failed(prepared.reservation, spawned.error());
  std::shared_ptr<fw::process::EventChannel> channel = std::move(spawned->first);

  // The child becomes the current server, unless an exit or a newer start came first.
  if (!supervisor_.adopt(generation_, std::move(spawned->second))) return std::nullopt;

  auto output = std::make_shared<ServerOutput>();
  watch_server_output(app_, channel, output, generation_);

  if (!supervisor_.current(generation_)) {
    kill_server_generation(app_, generation_);
    return std::nullopt;
  }
  return Spawned{port, std::move(prepared.data_dir), std::move(prepared.session_key), std::move(output)};
}

bool ServerLaunch::await_readiness(const Spawned& spawned, std::chrono::milliseconds deadline,
                                   std::stop_token stop) const {
  if (wait_for_readiness(*spawned.output, spawned.port, deadline, std::move(stop))) return true;
  bool report = supervisor_.wanted(generation_);
  kill_server_generation(app_, generation_);
  if (!report) return false;
  std::string details = joined_lines(spawned.output->copy_lines());
  shell_line("server never came up on port " + std::to_string(spawned.port));
  report_startup_failure(app_, engine_failure(std::move(details)));
  return false;
}

void ServerLaunch::publish(const Spawned& spawned) const {
  // Under the lock, so that an exit cannot come between the file and the navigation.
  auto lock = supervisor_.decision_lock();
  if (!supervisor_.wanted(generation_)) {
    kill_server_generation(app_, generation_);
    return;
  }
  fw::Status written = write_session_file(spawned.data_dir, spawned.port, spawned.session_key);
  if (!written) {
    kill_server_generation(app_, generation_);
    report_startup_failure(app_, engine_failure("failed to write session file: " + written.error()));
    return;
  }
  std::string url = session_url(spawned.port, spawned.session_key);
  if (!fw::acl::parse_url(url)) return;
  if (auto main = app_.get_webview_window(config::kMainWindowLabel)) (void)main->navigate(std::move(url));
}

}  // namespace

std::string session_url(std::uint16_t port, std::string_view key) {
  return "http://127.0.0.1:" + std::to_string(port) + "/__brivel/session?k=" + std::string(key);
}

std::optional<std::filesystem::path> launch_data_dir(const fw::AppHandle& app,
                                                     fw::Result<std::filesystem::path> resolved) {
  if (resolved) return std::move(*resolved);
  // Without a data directory nothing can work, whatever the generation: told at once.
  report_startup_failure(app, engine_failure("missing app data directory: " + resolved.error()));
  return std::nullopt;
}

fw::Result<std::filesystem::path> server_directory(const fw::Result<std::filesystem::path>& script) {
  if (!script) return fw::fail(script.error());
  if (!script->has_parent_path()) return fw::fail("bundled server directory not found");
  return script->parent_path();
}

fw::Result<fw::process::SpawnOptions> server_command(const fw::AppHandle&) {
  auto program = fw::process::sidecar_path(kServerRuntimeName);
  if (!program) return fw::fail(program.error());
  fw::process::SpawnOptions command;
  command.program = std::move(*program);
  command.stdin_mode = fw::process::Stdio::Pipe;
  command.stdout_mode = fw::process::Stdio::Pipe;
  command.stderr_mode = fw::process::Stdio::Pipe;
  // Ctrl+C or a hang-up of the terminal the shell was started from signals the terminal's
  // whole process group. The shell answers that by closing through the close guard; a server
  // in that group would die at once instead, before the page could save, and be counted as a
  // crash. Out of the group, the server ends when the shell's exit kills it, or when its guard
  // sees the shell go.
  command.own_process_group = true;
  // A console window is a Windows matter; a Linux child opens none.
  return command;
}

void launch_server_thread_main(fw::AppHandle app, std::uint64_t generation, std::stop_token stop) {
  launch_server(app, generation, kReadinessDeadline, std::move(stop));
}

void launch_server(const fw::AppHandle& app, std::uint64_t generation) {
  launch_server(app, generation, kReadinessDeadline);
}

void launch_server(const fw::AppHandle& app, std::uint64_t generation, std::chrono::milliseconds readiness_deadline,
                   std::stop_token stop) {
  ServerLaunch launch(app, generation);
  std::optional<Prepared> prepared = launch.prepare();
  if (!prepared) return;
  std::optional<Spawned> spawned = launch.spawn(std::move(*prepared));
  if (!spawned) return;
  if (!launch.await_readiness(*spawned, readiness_deadline, std::move(stop))) return;
  launch.publish(*spawned);
}

}  // namespace brivel
