#include "framework/core/app.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "framework/base/diagnostics.hpp"
#include "framework/base/executable.hpp"
#include "framework/base/fatal.hpp"
#include "framework/base/os_error.hpp"
#include "framework/core/app_core.hpp"
#include "framework/core/command_routing.hpp"
#include "framework/core/restart.hpp"
#include "framework/base/paths.hpp"
#include "framework/core/window_facility.hpp"

namespace fw {
namespace {

// Workers run command bodies and update checks, which may wait on the network for a while,
// so keep a few even on a small machine.
std::size_t worker_count() {
  unsigned hw = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(hw, 4, 8);
}

// The arguments the process was started with, for a restart.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string current;
  for (char c : all) {
    if (c == '\0') {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  return args;
}

[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Detached threads (server watchers, the update thread) may still be running: ending
  // without static destructors keeps them from touching torn-down globals.
  ::_exit(code);
}

}  // namespace

// ---- AppCore ------------------------------------------------------------------------------

AppCore::AppCore() : runtime(std::make_unique<Runtime>(worker_count(), 8)) {}

AppCore::~AppCore() {
  // The last handle may go away inside a task or a blocking job of this runtime (one that held
  // a handle ends after the application was dropped). A runtime cannot end on its own thread,
  // as ending it joins that thread: it ends on a thread of its own instead, which waits for
  // this one to leave the task.
  if (runtime && runtime->running_in_this_thread()) {
    Runtime* ending = runtime.release();
    try {
      std::thread([ending] { delete ending; }).detach();
    } catch (const std::system_error& e) {
      fatal(std::string("cannot start a thread to end the runtime: ") + e.what());
    }
  }
}

std::shared_ptr<WebviewWindow> AppCore::window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void AppCore::on_ready() {
  AppHandle app = handle();
  for (const WindowConfig& config : context.config.windows) {
    if (!config.create) continue;
    auto created = backend->create_window(config, menu ? &*menu : nullptr);
    if (!created) fatal("failed to create window \"" + config.label + "\": " + created.error());
    std::lock_guard lock(windows_mutex_);
    windows_[config.label] = *created;
  }
  if (setup_hook) {
    Status status;
    fatal_on_exception("setup hook", [&] { status = setup_hook(app); });
    if (!status) fatal("failed to set up the application: " + status.error());
  }
  RunEvent ready{RunEvent::Kind::Ready};
  emit_run_event(ready);
}

void AppCore::emit_run_event(RunEvent& event) {
  if (!run_event_hook) return;
  AppHandle app = handle();
  fatal_on_exception("run event handler", [&] { run_event_hook(app, event); });
}

void AppCore::request_exit(std::optional<int> code, bool restart) {
  if (exiting_) return;
  ExitRequest request(code);
  RunEvent requested{RunEvent::Kind::ExitRequested, &request};
  emit_run_event(requested);
  if (request.prevented()) return;
  exiting_ = true;
  exit_code = code.value_or(0);
  restart_after_exit = restart;
  RunEvent exit{RunEvent::Kind::Exit};
  emit_run_event(exit);
  // Closing the web views lets the toolkit end their pages in order before the loop stops.
  backend->destroy_windows();
  backend->quit();
}

bool AppCore::on_close_requested(const std::string& label) {
  auto target = window(label);
  if (!target || !window_event_hook) return false;
  WindowEvent event{WindowEvent::Kind::CloseRequested};
  AppHandle app = handle();
  fatal_on_exception("window event handler", [&] { window_event_hook(app, *target, event); });
  return event.close_prevented;
}

void AppCore::on_destroyed(const std::string& label) {
  std::shared_ptr<WebviewWindow> gone;
  bool none_left = false;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    gone = it->second;
    windows_.erase(it);
    none_left = windows_.empty();
  }
  if (window_event_hook) {
    WindowEvent event{WindowEvent::Kind::Destroyed};
    AppHandle app = handle();
    fatal_on_exception("window event handler", [&] { window_event_hook(app, *gone, event); });
  }
  if (none_left) request_exit(std::nullopt);
}

void AppCore::on_page_process_gone(const std::string& label) {
  auto target = window(label);
  if (!target || !window_event_hook) return;
  WindowEvent event{WindowEvent::Kind::PageProcessGone};
  AppHandle app = handle();
  fatal_on_exception("window event handler", [&] { window_event_hook(app, *target, event); });
}

void AppCore::on_page_load(const std::string& label, const PageLoadEvent& event) {
  auto target = window(label);
  if (!target || !page_load_hook) return;
  AppHandle app = handle();
  fatal_on_exception("page load handler", [&] { page_load_hook(app, *target, event); });
}

void AppCore::on_menu(const std::string& id) {
  if (!menu_event_hook) return;
  AppHandle app = handle();
  MenuEvent event{id};
  fatal_on_exception("menu event handler", [&] { menu_event_hook(app, event); });
}

void AppCore::on_termination_signal(int signal) {
  if (exiting_) return;  // the exit is under way; it ends the process soon enough
  TerminationSignal received(signal);
  RunEvent event{RunEvent::Kind::TerminationSignal};
  event.termination_signal = &received;
  emit_run_event(event);
  if (!received.handled()) request_exit(0);
}

void AppCore::on_ipc(IpcMessage message) {
  router->route(message, main_thread_responder(weak_from_this(), std::move(message.reply)));
}

// ---- AppHandle ----------------------------------------------------------------------------

StateRegistry& AppHandle::states() const { return core_->states; }

std::shared_ptr<WebviewWindow> AppHandle::get_webview_window(std::string_view label) const {
  return core_->window(label);
}

Status AppHandle::run_on_main_thread(std::function<void()> task) const { return core_->backend->post(std::move(task)); }

bool AppHandle::on_main_thread() const { return core_->backend->on_main_thread(); }

void AppHandle::exit(int code) const {
  auto core = core_;
  auto request = [core, code] { core->request_exit(code); };
  if (core_->backend->on_main_thread()) {
    request();
  } else {
    // Not behind the queue: an open dialog holds the queued tasks until somebody answers it,
    // and an exit asked for from elsewhere (a deadline that ran out) must not wait for that.
    (void)core_->backend->post_ahead(request);
  }
}

void AppHandle::restart() const {
  auto core = core_;
  (void)core_->backend->post([core] { core->request_exit(0, /*restart=*/true); });
}

const Context& AppHandle::context() const { return core_->context; }
const AppConfig& AppHandle::config() const { return core_->context.config; }
const PackageInfo& AppHandle::package_info() const { return core_->context.package_info; }
Runtime& AppHandle::runtime() const { return *core_->runtime; }

Result<std::filesystem::path> AppHandle::app_data_dir() const {
  return paths::app_data_dir(core_->context.config.identifier);
}

Result<std::filesystem::path> AppHandle::resolve_resource(std::string_view relative) const {
  return paths::resolve_resource(relative);
}

void AppHandle::message_box(MessageBoxSpec spec, std::function<void(MessageBoxAnswer)> done) const {
  if (core_->backend->on_main_thread()) {
    core_->backend->message_box(spec, std::move(done));
    return;
  }
  auto core = core_;
  auto show = [core, spec = std::move(spec), done]() mutable { core->backend->message_box(spec, std::move(done)); };
  if (!core_->backend->post(std::move(show))) done(MessageBoxAnswer{});
}

void AppHandle::pick_folder(FolderPickerSpec spec, std::function<void(std::optional<std::filesystem::path>)> done) const {
  auto core = core_;
  auto show = [core, spec = std::move(spec), done]() mutable { core->backend->pick_folder(spec, std::move(done)); };
  if (!core_->backend->post(std::move(show))) {
    // The loop is gone; nobody can pick anything any more.
    done(std::nullopt);
  }
}

// ---- Builder ------------------------------------------------------------------------------

Builder::Builder() : core_(std::make_shared<AppCore>()) {
  core_->plugins.push_back(std::make_unique<WindowFacility>());
}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

StateRegistry& Builder::states() { return core_->states; }

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  core_->plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::menu(MenuBuilderHook hook) {
  core_->menu_builder = std::move(hook);
  core_->hook_order.push_back("menu");
  return *this;
}
Builder& Builder::on_menu_event(MenuEventHook hook) {
  core_->menu_event_hook = std::move(hook);
  core_->hook_order.push_back("menu_event");
  return *this;
}
Builder& Builder::on_page_load(PageLoadHook hook) {
  core_->page_load_hook = std::move(hook);
  core_->hook_order.push_back("page_load");
  return *this;
}
Builder& Builder::on_window_event(WindowEventHook hook) {
  core_->window_event_hook = std::move(hook);
  core_->hook_order.push_back("window_event");
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler hook) {
  core_->invoke_handler = std::move(hook);
  core_->hook_order.push_back("invoke_handler");
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  core_->setup_hook = std::move(hook);
  core_->hook_order.push_back("setup");
  return *this;
}

const std::vector<std::string>& Builder::hook_order() const { return core_->hook_order; }

Result<std::unique_ptr<App>> Builder::build(Context context, std::unique_ptr<Backend> backend) {
  if (!backend) return fail("no backend");
  core_->context = std::move(context);
  core_->backend = std::move(backend);
  core_->router = make_ipc_router(core_);
  std::weak_ptr<AppCore> weak = core_;
  BackendCallbacks callbacks;
  callbacks.close_requested = [weak](const std::string& label) {
    auto core = weak.lock();
    return core ? core->on_close_requested(label) : false;
  };
  callbacks.destroyed = [weak](const std::string& label) {
    if (auto core = weak.lock()) core->on_destroyed(label);
  };
  callbacks.page_process_gone = [weak](const std::string& label) {
    if (auto core = weak.lock()) core->on_page_process_gone(label);
  };
  callbacks.page_load = [weak](const std::string& label, const PageLoadEvent& event) {
    if (auto core = weak.lock()) core->on_page_load(label, event);
  };
  callbacks.ipc = [weak](IpcMessage message) {
    if (auto core = weak.lock()) core->on_ipc(std::move(message));
  };
  callbacks.menu = [weak](const std::string& id) {
    if (auto core = weak.lock()) core->on_menu(id);
  };
  callbacks.termination_signal = [weak](int signal) {
    if (auto core = weak.lock()) core->on_termination_signal(signal);
  };
  if (Status started = core_->backend->init(core_->context, std::move(callbacks)); !started) {
    return fail(started.error());
  }
  AppHandle app = core_->handle();
  for (auto& plugin : core_->plugins) {
    if (Status ready = plugin->initialize(app); !ready) {
      return fail("failed to initialise the " + std::string(plugin->name()) + " facility: " + ready.error());
    }
  }
  // The menu is part of the build: an item or submenu that cannot be made fails it, rather
  // than leaving the window without its menu.
  if (core_->menu_builder) {
    Result<Menu> menu = fail("no menu");
    fatal_on_exception("menu builder", [&] { menu = core_->menu_builder(app); });
    if (!menu) return fail("failed to build the menu: " + menu.error());
    core_->menu = std::move(*menu);
  }
  auto built = std::make_unique<App>(core_);
  return built;
}

// ---- App ----------------------------------------------------------------------------------

App::App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

AppHandle App::handle() const { return core_->handle(); }

int App::run_to_exit(RunEventHook on_run_event) {
  core_->run_event_hook = std::move(on_run_event);
  auto core = core_;
  core_->backend->run([core] { core->on_ready(); });
  return core_->exit_code;
}

void App::run(RunEventHook on_run_event, std::filesystem::path restart_fallback) {
  int code = run_to_exit(std::move(on_run_event));
  if (core_->restart_after_exit) {
    // The installed path, not /proc/self/exe: after an update that link still names the old,
    // deleted binary, and executing it would bring the old version back. Should the installed
    // path be gone (an update that moved the program), the application's own launcher follows.
    std::vector<std::filesystem::path> programs;
    auto exe = executable_path();
    if (exe) {
      programs.push_back(*exe);
    } else {
      diagnostics::line("failed to restart the application from its own path: " + exe.error());
    }
    programs.push_back(std::move(restart_fallback));
    restart_program(programs, own_arguments());
  }
  end_process(code);
}

}  // namespace fw
