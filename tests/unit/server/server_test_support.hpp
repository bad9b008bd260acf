// Helpers shared by the server-supervision tests: a headless application run on a test
// thread, a fresh application data directory per test, and the fixture server installed
// where the shell looks for it (the resources beside the running executable).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "framework/core/app.hpp"
#include "framework/core/context.hpp"
#include "framework/headless/headless_backend.hpp"
#include "src/app_states.hpp"
#include "src/bridge/close_guard.hpp"
#include "src/run.hpp"
#include "src/run_events.hpp"
#include "src/server/port_reservation.hpp"
#include "src/server/sidecar_slot.hpp"
#include "src/threads.hpp"
#include "unit/proc_test_support.hpp"

namespace server_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A fresh directory under the system's temporary directory.
inline fs::path make_temp_dir(std::string_view tag) {
  std::string pattern = (fs::temp_directory_path() / ("brivel-" + std::string(tag) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

inline fs::path executable_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

inline std::optional<fs::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::stringstream entries(path);
  std::string dir;
  while (std::getline(entries, dir, ':')) {
    fs::path candidate = fs::path(dir.empty() ? "." : dir) / std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Moves a freshly written file or link over `target` in one step, so that test processes
// installing the same fixture at once never see a half-written one.
inline void install_atomically(const fs::path& staged, const fs::path& target) { fs::rename(staged, target); }

// Lays out the fixture server beside the test executable as a release lays out the real one:
// `brivel-node` (a link to the pinned Node.js runtime that the package ships, or else to the
// system's node) and `server/` with the two scripts. Returns false when there is no node.
inline bool install_fixture_server() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
#ifdef BRIVEL_NODE_RUNTIME
    std::optional<fs::path> node = fs::path(BRIVEL_NODE_RUNTIME);
#else
    auto node = find_on_path("node");
#endif
    if (!node || ::access(node->c_str(), X_OK) != 0) return;
    fs::path sources = fs::weakly_canonical(fs::path(__FILE__).parent_path() / "../../fixtures/servers");
    fs::path exe_dir = executable_dir();
    fs::create_directories(exe_dir / "server");
    std::string unique = "." + std::to_string(::getpid());
    auto copy = [&](const fs::path& from, const fs::path& to) {
      fs::path staged = to;
      staged += unique;
      fs::copy_file(from, staged, fs::copy_options::overwrite_existing);
      install_atomically(staged, to);
    };
    copy(sources / "supervision-server.js", exe_dir / "server" / "server.js");
    copy(sources / "sidecar-guard.js", exe_dir / "server" / "sidecar-guard.js");
    fs::path link = exe_dir / "brivel-node";
    fs::path staged = link;
    staged += unique;
    fs::remove(staged);
    fs::create_symlink(fs::canonical(*node), staged);
    install_atomically(staged, link);
    installed = true;
  });
  return installed;
}

// All application data of this test process lives below one temporary root; each test gets
// its own identifier, and with it its own data directory. The environment is changed once,
// before the first application thread runs: XDG_DATA_HOME points at the root (HeadlessRun
// sets it again for every test), and stand-ins for the
// clipboard tools (xclip, wl-copy) come first on PATH. They write what they are fed to
// clipboard_capture(), so a test can read what "Copy details" copied.
inline const fs::path& data_root() {
  static const fs::path root = [] {
    fs::path dir = make_temp_dir("data");
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    fs::path tools = dir / "fake-tools";
    fs::create_directories(tools);
    for (const char* name : {"xclip", "wl-copy"}) {
      write_file(tools / name, "#!/bin/sh\ncat > \"$XDG_DATA_HOME/clipboard.txt\"\n");
      fs::permissions(tools / name, fs::perms::owner_all);
    }
    const char* path = std::getenv("PATH");
    std::string joined = tools.string() + (path ? ":" + std::string(path) : std::string());
    ::setenv("PATH", joined.c_str(), 1);
    return dir;
  }();
  return root;
}

inline fs::path clipboard_capture() { return data_root() / "clipboard.txt"; }

inline std::string fresh_identifier() {
  static std::atomic<int> counter{0};
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return name + "-" + std::to_string(counter.fetch_add(1));
}

inline fw::Context test_context(const std::string& identifier) {
  fw::Context context;
  context.config.identifier = identifier;
  context.config.product_name = "Brivel";
  fw::WindowConfig main;
  main.label = "main";
  context.config.windows.push_back(main);
  return context;
}

// The builder of the shell's managed states and nothing else: the test decides when a
// server starts.
inline fw::Builder supervision_builder() {
  fw::Builder builder;
  brivel::manage_states(builder);
  return builder;
}

// One headless application whose event loop runs on its own thread.
class HeadlessRun {
 public:
  // `full_context`: the shell's whole compiled-in configuration (what the assembled
  // application's facilities need) instead of a bare one; either way with this test's own
  // identifier, and so its own data directory.
  explicit HeadlessRun(fw::Builder builder, bool full_context = false) : identifier_(fresh_identifier()) {
    // Other suites of this executable point XDG_DATA_HOME elsewhere; take it back each time.
    ::setenv("XDG_DATA_HOME", data_root().c_str(), 1);
    fw::Context context = test_context(identifier_);
    if (full_context) {
      context = brivel::config::build_generated_context(brivel::config::packaged_assets());
      context.config.identifier = identifier_;
    }
    auto backend = std::make_unique<fw::headless::HeadlessBackend>();
    backend_ = backend.get();
    auto built = builder.build(std::move(context), std::move(backend));
    if (!built) throw std::runtime_error("build failed: " + built.error());
    app_ = std::move(*built);
    handle_ = app_->handle();
  }

  ~HeadlessRun() {
    if (loop_.joinable()) {
      handle_.exit(0);
      loop_.join();
    }
  }

  void start() {
    loop_ = std::thread([this] { exit_code_ = app_->run_to_exit(brivel::on_run_event); });
    backend_->wait_until([this] { return backend_->running(); });
  }

  // Waits for the loop to end and returns its exit code (nullopt after `limit`).
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 30s) {
    if (!backend_->wait_until([this] { return !backend_->running(); }, limit)) return std::nullopt;
    loop_.join();
    return exit_code_.load();
  }

  fw::headless::HeadlessBackend& backend() { return *backend_; }
  const fw::AppHandle& app() const { return handle_; }
  fs::path data_dir() const { return data_root() / identifier_; }

  // Makes the fixture server of this run behave as `mode` says.
  void fixture_mode(std::string_view mode) {
    fs::create_directories(data_dir());
    write_file(data_dir() / "fixture-mode", mode);
  }

  // What each fixture server of this run was given, in the order they started.
  std::vector<nlohmann::json> fixture_reports() const {
    std::vector<nlohmann::json> reports;
    std::ifstream in(data_dir() / "fixture-reports.jsonl");
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty()) reports.push_back(nlohmann::json::parse(line));
    }
    return reports;
  }

  std::optional<pid_t> current_child_pid() {
    auto& sidecar = handle_.state<brivel::Sidecar>();
    std::lock_guard lock(sidecar.mutex);
    if (!sidecar.slot) return std::nullopt;
    return sidecar.slot->child.pid();
  }

  std::uint64_t generation() { return handle_.state<brivel::Startup>().generation.load(); }

 private:
  std::string identifier_;
  fw::headless::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<fw::App> app_;
  fw::AppHandle handle_;
  std::thread loop_;
  std::atomic<int> exit_code_{-1};
};

// Held by every test that launches a fixture server. A launch lets go of its port just before
// the server binds it, so two test processes launching at once (ctest -j) could both pick the
// same port; this machine-wide lock keeps them apart.
class LaunchLock {
 public:
  LaunchLock() : fd_(::open("/tmp/brivel-server-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~LaunchLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  LaunchLock(const LaunchLock&) = delete;
  LaunchLock& operator=(const LaunchLock&) = delete;

 private:
  int fd_;
};

// Takes every port of the server range. A port that an ending process of an earlier test
// still holds is tried again for a moment; one that another program keeps is taken anyway.
inline std::vector<brivel::PortReservation> hold_server_ports() {
  std::vector<brivel::PortReservation> held;
  std::vector<std::uint16_t> missing;
  for (int offset = 0; offset < brivel::kServerPortCount; ++offset) {
    missing.push_back(static_cast<std::uint16_t>(brivel::kFirstServerPort + offset));
  }
  auto until = std::chrono::steady_clock::now() + 2s;
  while (!missing.empty()) {
    std::vector<std::uint16_t> still;
    for (std::uint16_t port : missing) {
      auto reserved = brivel::reserve_loopback_port(port);
      if (reserved) {
        held.push_back(std::move(*reserved));
      } else {
        still.push_back(port);
      }
    }
    missing = std::move(still);
    if (std::chrono::steady_clock::now() >= until) break;
    if (!missing.empty()) std::this_thread::sleep_for(20ms);
  }
  return held;
}

// True once `pid` names no live process (reaped, or a zombie nobody waits for any more). It
// may be reaped at any moment while this looks; a stat file that cannot be read means gone.
inline bool process_gone(pid_t pid, std::chrono::milliseconds limit = 5s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (::kill(pid, 0) != 0) return true;
    auto state = proc_test::process_state(pid);
    if (!state || *state == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

}  // namespace server_test
