/*
 * Builds the router's command table from the core's plugins and invoke handler. Each entry is a
 * closure that locks the core weakly, wraps the call in an InvokeRequest carrying the core's
 * handle, and passes it on. main_thread_responder wraps a page's reply so that it runs on the main
 * thread, either directly or through a posted task.
 */
#include "framework/core/command_routing.hpp"

#include "framework/core/app_core.hpp"
#include "framework/core/invoke_request.hpp"

namespace fw {

std::unique_ptr<IpcRouter> make_ipc_router(const std::shared_ptr<AppCore>& core) {
  std::weak_ptr<AppCore> weak = core;
  CommandTable commands;
  for (const auto& plugin : core->plugins) {
    Plugin* facility = plugin.get();  // the core owns both the plugins and the router
    commands.add_facility(std::string(facility->name()), [weak, facility](std::string name, CommandCall call) {
      auto owner = weak.lock();
      // Once the core is gone, the entry answers false, just as it would for an unknown command.
      if (!owner) return false;
      InvokeRequest request{std::move(call), owner->handle()};
      return facility->handle_command(name, request);
    });
  }
  if (core->invoke_handler) {
    commands.set_application([weak](std::string, CommandCall call) {
      auto owner = weak.lock();
      if (!owner) return false;
      InvokeRequest request{std::move(call), owner->handle()};
      return owner->invoke_handler(request);
    });
  }
  return std::make_unique<IpcRouter>(core->context.authority, std::move(commands));
}

std::shared_ptr<Responder> main_thread_responder(std::weak_ptr<AppCore> core, IpcMessage::Reply reply) {
  return std::make_shared<Responder>([core = std::move(core), reply = std::move(reply)](bool ok, std::string json) {
    auto owner = core.lock();
    if (!owner) return;
    // An answer given on the main thread replies at once. Answers from other threads are posted,
    // so they run behind the tasks already queued.
    if (owner->backend->on_main_thread()) {
      reply(ok, json);
    } else {
      // A failed post means the loop is gone, and the page with it: nothing to answer.
      (void)owner->backend->post([reply, ok, json = std::move(json)] { reply(ok, json); });
    }
  });
}

}  // namespace fw
