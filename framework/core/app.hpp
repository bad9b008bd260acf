// Assembling and running an application: a builder collects plugins, managed states and
// hooks; build() makes the application on a backend; run() hands it the main thread.
// Builder and App are used on the main thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/app_handle.hpp"
#include "framework/core/backend.hpp"
#include "framework/core/context.hpp"
#include "framework/core/hooks.hpp"
#include "framework/core/plugin.hpp"

namespace fw {

class App;

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  Builder& plugin(std::unique_ptr<Plugin> plugin);

  // Registers the one value of type T that the application will hold. Registering a type
  // twice keeps the first value.
  template <class T, class... Args>
  Builder& manage(Args&&... args) {
    states().manage(std::make_shared<T>(std::forward<Args>(args)...));
    return *this;
  }
  template <class T>
  Builder& manage_shared(std::shared_ptr<T> value) {
    states().manage(std::move(value));
    return *this;
  }

  Builder& menu(MenuBuilderHook hook);
  Builder& on_menu_event(MenuEventHook hook);
  Builder& on_page_load(PageLoadHook hook);
  Builder& on_window_event(WindowEventHook hook);
  Builder& invoke_handler(InvokeHandler hook);
  Builder& setup(SetupHook hook);

  // The hooks in the order they were registered, by name ("menu", "menu_event", "page_load",
  // "window_event", "invoke_handler", "setup").
  const std::vector<std::string>& hook_order() const;

  // Connects the backend; fails when it cannot start (no display, for example).
  Result<std::unique_ptr<App>> build(Context context, std::unique_ptr<Backend> backend = make_default_backend());

 private:
  StateRegistry& states();
  std::shared_ptr<AppCore> core_;
};

class App {
 public:
  explicit App(std::shared_ptr<AppCore> core);
  AppHandle handle() const;

  // Runs the event loop and ends the process with the exit code of the request that ended
  // it (0 when it carried none). Never returns. After a restart request it executes the
  // program again from its own path, else from `restart_fallback` (the application's
  // installed launcher; empty: none); when neither starts, it ends with exit code 1.
  [[noreturn]] void run(RunEventHook on_run_event, std::filesystem::path restart_fallback = {});
  // Runs the event loop and returns the exit code instead of ending the process (tests).
  int run_to_exit(RunEventHook on_run_event);

 private:
  std::shared_ptr<AppCore> core_;
};

}  // namespace fw
