// The interface between the portable application core and a toolkit: a loop, a window host
// and dialogs, which every backend implements together. The core tells it what to show, and
// it reports what happened through the callbacks, always on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "framework/base/result.hpp"
#include "framework/core/context.hpp"
#include "framework/core/dialogs.hpp"
#include "framework/core/event_loop.hpp"
#include "framework/core/events.hpp"
#include "framework/core/window_host.hpp"
#include "framework/ipc/ipc_message.hpp"

namespace fw {

// What a backend reports. While an application-modal dialog is open, page calls and menu
// picks (and, where the backend delivers them itself, page loads and page-made close
// requests) wait behind it like posted tasks.
struct BackendCallbacks {
  // The user (or a script) asked a window to close; returning true keeps it open.
  std::function<bool(const std::string& label)> close_requested;
  std::function<void(const std::string& label)> destroyed;
  // The process that ran the window's page ended: the page, and whatever it held, is gone. It
  // takes its turn in the one queue, behind the calls that page made before it went.
  std::function<void(const std::string& label)> page_process_gone;
  std::function<void(const std::string& label, const PageLoadEvent&)> page_load;
  std::function<void(IpcMessage)> ipc;
  std::function<void(const std::string& item_id)> menu;
  // One of kTerminationSignals reached the process. It is reported on the loop as soon as the
  // loop runs, even while an application-modal dialog is open: a session that ends does not
  // wait for an answer.
  std::function<void(int signal)> termination_signal;
};

class Backend : public EventLoop, public WindowHost, public Dialogs {
 public:
  // Connects to the display (or whatever the toolkit needs). Called once, on the thread that
  // will run the loop; an error ends the application's build.
  virtual Status init(const Context& context, BackendCallbacks callbacks) = 0;
};

// The backend of the program being linked: the gtk library in the shell, headless in tests.
std::unique_ptr<Backend> make_default_backend();

}  // namespace fw
