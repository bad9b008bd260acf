// The native windows of a backend: it creates them from their configuration and destroys
// them at exit. What happens to a window afterwards (close requests, page loads, page calls,
// menu picks) reaches the core through BackendCallbacks.
//
// Threading: main thread only.
#pragma once

#include <memory>

#include "framework/base/result.hpp"
#include "framework/core/menu.hpp"
#include "framework/core/webview_window.hpp"
#include "framework/core/window_config.hpp"

namespace fw {

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Creates the window and starts loading its page.
  virtual Result<std::shared_ptr<WebviewWindow>> create_window(const WindowConfig& config, const Menu* menu) = 0;
  // Destroys every window without asking (the application is exiting).
  virtual void destroy_windows() = 0;
};

}  // namespace fw
