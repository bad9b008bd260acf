// The core's side of the IPC router: the command table made from the application's plugins
// and its invoke handler, each command handed an InvokeRequest that carries the application,
// and answers carried to the main thread, where the page's promise settles.
// Called on the main thread.
#pragma once

#include <memory>

#include "framework/ipc/ipc_message.hpp"
#include "framework/ipc/ipc_router.hpp"
#include "framework/ipc/responder.hpp"

namespace fw {

class AppCore;

// The router of the application held by `core`, with the plugins and the invoke handler it
// has now. The handlers hold `core` weakly: the core owns the router.
std::unique_ptr<IpcRouter> make_ipc_router(const std::shared_ptr<AppCore>& core);

// A responder whose answer reaches `reply` on the main thread, from whichever thread answers.
std::shared_ptr<Responder> main_thread_responder(std::weak_ptr<AppCore> core, IpcMessage::Reply reply);

}  // namespace fw
