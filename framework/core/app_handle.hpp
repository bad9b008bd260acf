// A cheap, copyable handle to the running application. Every method is safe from any
// thread unless its comment says otherwise.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "framework/core/dialogs.hpp"
#include "framework/core/managed_state.hpp"
#include "framework/base/result.hpp"

namespace fw {

class AppCore;
class Runtime;
class WebviewWindow;
struct AppConfig;
struct Context;
struct PackageInfo;

class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  // The managed state of type T; a type never registered ends the process (exit code 101).
  template <class T>
  T& state() const {
    return states().get<T>();
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return states().try_get<T>();
  }

  // The window with this label, or null when there is none (never created, or closed).
  std::shared_ptr<WebviewWindow> get_webview_window(std::string_view label) const;

  // Queues a task for the main thread; it never runs inside this call. Fails once the event
  // loop has ended.
  Status run_on_main_thread(std::function<void()> task) const;
  bool on_main_thread() const;

  // Requests an exit with a code (hooks see it, and may prevent it). At once on the main
  // thread; from another thread it runs on the loop ahead of queued tasks, and an open
  // application-modal dialog does not hold it.
  void exit(int code) const;
  // Ends the application like an exit and starts the same executable again with the same
  // arguments.
  void restart() const;

  const Context& context() const;
  const AppConfig& config() const;
  const PackageInfo& package_info() const;
  Runtime& runtime() const;

  Result<std::filesystem::path> app_data_dir() const;
  Result<std::filesystem::path> resolve_resource(std::string_view relative) const;

  // Shows an application-modal message box and calls `done` with the answer. Until then the
  // main thread handles nothing else of the application's (posted tasks, page calls and menu
  // picks wait). Any thread; on the main thread the box opens before this returns. `done` runs
  // on the main thread; only when the loop is gone does it run at once, with a closed box's
  // answer.
  void message_box(MessageBoxSpec spec, std::function<void(MessageBoxAnswer)> done) const;
  // Shows a folder picker without an owner window and calls `done` with the choice (or
  // nothing) once the user closes it. Any thread; `done` runs on the main thread.
  void pick_folder(FolderPickerSpec spec, std::function<void(std::optional<std::filesystem::path>)> done) const;

  explicit operator bool() const { return static_cast<bool>(core_); }
  AppCore& core() const { return *core_; }

 private:
  StateRegistry& states() const;
  std::shared_ptr<AppCore> core_;
};

}  // namespace fw
