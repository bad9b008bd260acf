#include "framework/ipc/ipc_router.hpp"

#include <exception>
#include <string>

#include "framework/ipc/ipc_call.hpp"

namespace fw {

IpcRouter::IpcRouter(std::shared_ptr<const acl::RuntimeAuthority> authority, CommandTable commands)
    : authority_(std::move(authority)), commands_(std::move(commands)) {}

void IpcRouter::route(const IpcMessage& message, std::shared_ptr<Responder> responder) const {
  // Top frame: only the top document speaks for the window; it is checked before anything
  // is read, so a sub-frame learns nothing about what it sent.
  if (!message.top_frame) {
    responder->reject("IPC calls are only accepted from the top frame");
    return;
  }

  // Size, then decoding: a malformed message (an empty command name included) never reaches
  // the access check.
  if (Status sized = check_ipc_size(message.payload); !sized) {
    responder->reject(sized.error());
    return;
  }
  auto decoded = decode_ipc_call(message.payload);
  if (!decoded) {
    responder->reject(decoded.error());
    return;
  }

  // Authority: the key exactly as sent, the calling window and webview, the page's origin.
  acl::CallOrigin origin = message.from_packaged_page ? acl::CallOrigin::local()
                                                      : acl::CallOrigin::remote(message.page_url);
  if (!authority_) {
    responder->reject("Command " + decoded->command + " not allowed by ACL");
    return;
  }
  auto granted = authority_->check(decoded->command, message.window_label, message.webview_label, origin);
  if (!granted) {
    responder->reject(granted.error());
    return;
  }

  // Look-up: a facility's command by its name, or the application's handler.
  const std::string key = decoded->command;
  CommandTable::Route route = commands_.find(key);
  if (!route.handler) {
    responder->reject("Command " + key + " not found");
    return;
  }

  // Run: whatever a handler throws ends here, as that call's rejection; the backend calls us
  // from a toolkit callback, and the page is waiting for an answer.
  CommandCall call{decoded->command,      std::move(decoded->args),  std::move(decoded->bytes),
                   message.window_label, message.webview_label,     responder,
                   message.document};
  bool handled = false;
  try {
    handled = (*route.handler)(std::string(route.name), std::move(call));
  } catch (const std::exception& e) {
    responder->reject(std::string(e.what()));
    return;
  } catch (...) {
    responder->reject("Command " + key + " failed");
    return;
  }

  // Answer: a handler that knows no such command and did not answer leaves "not found".
  if (!handled && !responder->answered()) responder->reject("Command " + key + " not found");
}

}  // namespace fw
