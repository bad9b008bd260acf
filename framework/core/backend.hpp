// The interface between the portable application core and a toolkit. A backend owns the
// event loop and the native windows; the core tells it what to show and it reports what
// happened through the callbacks, always on the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/core/context.hpp"
#include "framework/core/dialogs.hpp"
#include "framework/core/events.hpp"
#include "framework/core/menu.hpp"
#include "framework/base/result.hpp"
#include "framework/core/webview_window.hpp"
#include "framework/ipc/ipc_message.hpp"

namespace fw {

struct BackendCallbacks {
  // The user (or a script) asked a window to close; returning true keeps it open.
  std::function<bool(const std::string& label)> close_requested;
  std::function<void(const std::string& label)> destroyed;
  std::function<void(const std::string& label, const PageLoadEvent&)> page_load;
  std::function<void(IpcMessage)> ipc;
  std::function<void(const std::string& item_id)> menu;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Connects to the display (or whatever the toolkit needs). Called once, on the thread that
  // will run the loop; an error ends the application's build.
  virtual Status init(const Context& context, BackendCallbacks callbacks) = 0;
  // Runs the event loop on the calling thread; calls `on_ready` once from inside the loop;
  // returns after quit().
  virtual void run(std::function<void()> on_ready) = 0;
  // Main thread only. Ends the loop; tasks posted afterwards are refused.
  virtual void quit() = 0;
  // Any thread. Queues a task for the main thread; never runs it inside the call.
  virtual Status post(std::function<void()> task) = 0;
  virtual bool on_main_thread() const = 0;

  // Main thread only.
  virtual Result<std::shared_ptr<WebviewWindow>> create_window(const WindowConfig& config, const Menu* menu) = 0;
  // Main thread only. Destroys every window without asking (the application is exiting).
  virtual void destroy_windows() = 0;
  // Main thread only; modal.
  virtual MessageBoxAnswer message_box(const MessageBoxSpec& spec) = 0;
  // Main thread only; returns at once and answers through `done` on the main thread.
  virtual void pick_folder(const FolderPickerSpec& spec,
                           std::function<void(std::optional<std::filesystem::path>)> done) = 0;
};

// The backend of the program being linked: the gtk library in the shell, headless in tests.
std::unique_ptr<Backend> make_default_backend();

}  // namespace fw
