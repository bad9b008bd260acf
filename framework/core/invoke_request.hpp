// A page call as the application's commands receive it: the IPC call record (name, arguments
// or bytes, the calling window and webview, the responder) and the application it reached.
// Handlers run on the main thread; the responder may be used from any thread.
#pragma once

#include "framework/core/app_handle.hpp"
#include "framework/ipc/command_call.hpp"

namespace fw {

struct InvokeRequest : CommandCall {
  AppHandle app;
};

}  // namespace fw
