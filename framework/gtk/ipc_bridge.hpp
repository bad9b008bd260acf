// The page side of the IPC bridge. Pages call `window.<api>.invoke(name, args)`, which
// returns a Promise; the application names <api> in its configuration. The call travels through a relay script that lives in an isolated
// script world and is injected into the top frame only: the message handler is registered
// in that world, so neither iframes nor page code can reach it directly, and the relay
// stamps every call with its own document's URL, the trustworthy origin of the call.
// Main thread only.
#pragma once

#include <functional>
#include <string>

#include <webkit2/webkit2.h>

#include "framework/ipc/ipc_message.hpp"

namespace fw::gtk {

// Installs the page API (as window.<api_name>), the relay and the handler on `manager`.
// `deliver` receives each call (with its reply function filled in) on the main thread.
void install_ipc_bridge(WebKitUserContentManager* manager, const std::string& api_name, std::string window_label,
                        std::function<void(IpcMessage)> deliver);

}  // namespace fw::gtk
