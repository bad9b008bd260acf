#include "src/run.hpp"

#include <cstring>
#include <optional>
#include <pthread.h>

#include "config/app_config.hpp"
#include "framework/base/diagnostics.hpp"
#include "framework/base/fatal.hpp"
#include "framework/core/process_plugin.hpp"
#include "framework/core/updater_plugin.hpp"
#include "src/app_states.hpp"
#include "src/bridge/close_guard.hpp"
#include "src/bridge/invoke_handler.hpp"
#include "src/bridge/menu.hpp"
#include "src/diagnostics.hpp"
#include "src/run_events.hpp"
#include "src/server/sidecar_slot.hpp"
#include "src/server/startup_failure.hpp"
#include "src/setup.hpp"
#include "src/threads.hpp"
#include "src/updates/pending.hpp"

namespace brivel {
namespace {

constexpr size_t kConfigThreadStack = 8 * 1024 * 1024;
// The launcher the Debian package installs: where a restart after an update goes when the
// program's own path no longer starts.
constexpr const char* kInstalledLauncher = "/usr/bin/brivel-desktop";

struct ConfigJob {
  std::function<fw::Context()> build;
  std::optional<fw::Context> context;
};

void* config_thread_body(void* raw) {
  auto* job = static_cast<ConfigJob*>(raw);
  pthread_setname_np(pthread_self(), "brivel-config");
  try {
    job->context = job->build();
  } catch (const std::exception& e) {
    shell_line(std::string("the configuration context failed while it was being created: ") + e.what());
  } catch (...) {
    shell_line("the configuration context failed while it was being created");
  }
  return nullptr;
}

}  // namespace

fw::Context build_context_on_config_thread() {
  // The packaged assets are made here and moved into the thread, which owns them from then on.
  auto assets = std::make_shared<fw::assets::EmbeddedAssets>(config::packaged_assets());
  return build_context_on_config_thread(
      [assets] { return config::generated_context_thread_main(std::move(*assets)); });
}

fw::Context build_context_on_config_thread(std::function<fw::Context()> build) {
  ConfigJob job;
  job.build = std::move(build);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kConfigThreadStack);
  pthread_t thread;
  int created = pthread_create(&thread, &attributes, config_thread_body, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    fw::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(created));
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    // The thread has said what failed; nothing may be shown after a broken configuration.
    std::fflush(stdout);
    ::_exit(fw::kFatalExitCode);
  }
  return std::move(*job.context);
}

void manage_states(fw::Builder& builder) {
  builder.manage<Sidecar>();
  builder.manage<Startup>();
  builder.manage<Running>();
  builder.manage<CloseGuard>();
  builder.manage<Pending>();
  // Not one of the supervision's records: the owner of the shell's threads, which the exit
  // handling stops and joins.
  builder.manage<OwnedThreads>();
  // Neither: how many termination signals have arrived, which decides what the next one does.
  builder.manage<TerminationSignals>();
  // Neither: whether the start-up failure was reported, which decides a signal's exit code.
  builder.manage<StartupFailureShown>();
}

fw::Builder assemble_app() {
  fw::Builder builder;
  builder.plugin(std::make_unique<fw::ProcessPlugin>());
  builder.plugin(std::make_unique<fw::UpdaterPlugin>(config::updater_build_options()));
  manage_states(builder);
  builder.menu(build_menu);
  builder.on_menu_event(handle_menu_event);
  builder.on_page_load(on_page_load);
  builder.on_window_event(on_window_event);
  builder.invoke_handler(invoke_handler);
  builder.setup(setup_app);
  return builder;
}

void run() {
  fw::diagnostics::set_prefix(std::string(kShellTag));
  fw::Context context = build_context_on_config_thread();
  fw::Builder builder = assemble_app();
  auto app = builder.build(std::move(context));
  if (!app) fw::fatal("error while running Brivel: " + app.error());
  (*app)->run(on_run_event, kInstalledLauncher);
}

}  // namespace brivel
