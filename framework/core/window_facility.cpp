#include "framework/core/window_facility.hpp"

#include "framework/core/webview_window.hpp"
#include "framework/core/invoke_request.hpp"

namespace fw {

bool WindowFacility::handle_command(std::string_view command, InvokeRequest& request) {
  Status (WebviewWindow::*action)() = nullptr;
  if (command == "start_dragging") {
    action = &WebviewWindow::start_dragging;
  } else if (command == "internal_toggle_maximize") {
    action = &WebviewWindow::toggle_maximize;
  } else {
    return false;
  }
  // The command acts on the window that called it, never on one the page names.
  auto window = request.app.get_webview_window(request.window_label);
  if (!window) {
    request.reject("window not found");
    return true;
  }
  Status done = ((*window).*action)();
  if (done) {
    request.resolve(nullptr);
  } else {
    request.reject(done.error());
  }
  return true;
}

}  // namespace fw
