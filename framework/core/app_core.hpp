// The application's shared inner state, behind AppHandle. Internal to the framework.
// Hooks, windows and the exit sequence are touched on the main thread only; the window
// table and the loop flag are guarded for look-ups from other threads.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/app_handle.hpp"
#include "framework/core/backend.hpp"
#include "framework/core/context.hpp"
#include "framework/core/hooks.hpp"
#include "framework/core/managed_state.hpp"
#include "framework/core/plugin.hpp"
#include "framework/ipc/ipc_router.hpp"
#include "framework/runtime/runtime.hpp"

namespace fw {

class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  AppCore();
  ~AppCore();

  StateRegistry states;
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::vector<std::string> hook_order;
  MenuBuilderHook menu_builder;
  // What menu_builder made when the application was built; every created window shows it.
  std::optional<Menu> menu;
  MenuEventHook menu_event_hook;
  PageLoadHook page_load_hook;
  WindowEventHook window_event_hook;
  InvokeHandler invoke_handler;
  SetupHook setup_hook;
  RunEventHook run_event_hook;

  Context context;
  std::unique_ptr<Backend> backend;
  std::unique_ptr<Runtime> runtime;
  // Made when the application is built, from its plugins and invoke handler.
  std::unique_ptr<IpcRouter> router;

  AppHandle handle() { return AppHandle(shared_from_this()); }

  std::shared_ptr<WebviewWindow> window(std::string_view label) const;

  // Main thread: the loop is ready; create the configured windows, then run set-up.
  void on_ready();
  // Main thread: an exit was asked for (no code: the last window went away).
  void request_exit(std::optional<int> code, bool restart = false);

  // Backend callbacks (main thread).
  bool on_close_requested(const std::string& label);
  void on_destroyed(const std::string& label);
  void on_page_process_gone(const std::string& label);
  void on_page_load(const std::string& label, const PageLoadEvent& event);
  void on_ipc(IpcMessage message);
  void on_menu(const std::string& id);
  void on_termination_signal(int signal);

  int exit_code = 0;
  bool restart_after_exit = false;

 private:
  void emit_run_event(RunEvent& event);

  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<WebviewWindow>, std::less<>> windows_;
  bool exiting_ = false;
};

}  // namespace fw
