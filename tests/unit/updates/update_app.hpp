// A headless application with the shell's update states and the update facility pointed at a
// test update server (its CA, a private dpkg root), its loop on a thread of its own.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "framework/core/app.hpp"
#include "framework/core/updater_plugin.hpp"
#include "framework/headless/headless_backend.hpp"
#include "src/app_states.hpp"
#include "src/bridge/close_guard.hpp"
#include "src/server/sidecar_slot.hpp"
#include "src/threads.hpp"
#include "src/updates/pending.hpp"
#include "unit/updater/update_test_support.hpp"

namespace update_test {

// Path the endpoint template yields for this app on linux x86_64 at version 1.4.0; tests route the
// server's check answer here.
inline const std::string kCheckPath = "/update/linux/x86_64/1.4.0";

struct UpdateAppOptions {
  bool main_window = true;
  std::string dpkg_root;
  // Passed with the CA and dpkg root to the updater plugin; an empty dpkg_root is passed through
  // as given.
  std::string installer_kind = "deb";
};

class UpdateApp {
 public:
  UpdateApp(const UpdateServer& server, const SigningKey& key, UpdateAppOptions options = {}) {
    fw::Context context;
    context.config.identifier = "app.brivel.update-test";
    if (options.main_window) {
      fw::WindowConfig main;
      main.label = "main";
      context.config.windows = {main};
    }
    context.config.plugins["updater"] = {
        {"endpoints", {server.origin() + "/update/{{target}}/{{arch}}/{{current_version}}"}},
        {"pubkey", key.public_key()}};
    // Must match the last segment of kCheckPath, or the server's check route would not match the
    // request.
    context.package_info.version = *fw::SemVer::parse("1.4.0");
    fw::Builder builder;
    builder.plugin(std::make_unique<fw::UpdaterPlugin>(
        fw::updater::BuildOptions{options.installer_kind, pki().ca_pem(), options.dpkg_root,
                                  fw::updater::kDefaultMaxPackageBytes, "fw-update-test"}));
    builder.manage<brivel::Sidecar>();
    builder.manage<brivel::Running>();
    builder.manage<brivel::Pending>();
    builder.manage<brivel::OwnedThreads>();
    builder.manage<brivel::CloseGuard>();
    auto backend = std::make_unique<fw::headless::HeadlessBackend>();
    // Pointer taken before ownership of the backend moves into the built app; it stays usable
    // while app_ lives.
    backend_ = backend.get();
    auto built = builder.build(std::move(context), std::move(backend));
    if (!built) throw std::runtime_error("build failed: " + built.error());
    app_ = std::move(*built);
    handle_ = app_->handle();
    loop_ = std::thread([this] { app_->run_to_exit([](fw::AppHandle&, fw::RunEvent&) {}); });
    // Tests may post work only once the loop runs and, with a main window configured, once that
    // window is open.
    backend_->wait_until([this] { return backend_->running(); });
    if (options.main_window) backend_->wait_until([this] { return backend_->window_open("main"); });
  }
  ~UpdateApp() {
    // Exit must come first: joining alone would wait on a loop that otherwise never ends.
    handle_.exit(0);
    loop_.join();
  }

  const fw::AppHandle& app() const { return handle_; }
  fw::headless::HeadlessBackend& backend() { return *backend_; }
  brivel::Pending& pending() { return handle_.state<brivel::Pending>(); }

 private:
  fw::headless::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<fw::App> app_;
  fw::AppHandle handle_;
  std::thread loop_;
};

}  // namespace update_test
