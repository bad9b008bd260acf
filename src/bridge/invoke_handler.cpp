#include "src/bridge/invoke_handler.hpp"

#include <string_view>

#include "framework/ipc/argument_supply.hpp"
#include "framework/runtime/runtime.hpp"
#include "src/bridge/close_guard.hpp"
#include "src/bridge/export_folder.hpp"
#include "src/updates/update_commands.hpp"

namespace brivel {
namespace {

// The call's keys. A call that carried raw bytes has none, and each key asked for says so.
fw::ipc::ArgumentSupply arguments_of(const fw::InvokeRequest& request) {
  return fw::ipc::ArgumentSupply(request.command, request.args, request.has_bytes_payload());
}

void answer(const fw::InvokeRequest& request, const fw::Status& status) {
  if (status) {
    request.resolve(nullptr);
  } else {
    request.reject(status.error());
  }
}

// ---- Commands that answer at once, on the main thread ----
// The application handle (`app`) comes from the call itself, never from the page's keys.

void run_close_after_save(fw::InvokeRequest& request) {
  fw::AppHandle app = request.app;
  answer(request, close_after_save(app));
}

void run_close_guard_ready(fw::InvokeRequest& request) {
  fw::AppHandle app = request.app;
  auto ready = arguments_of(request).required<bool>("ready");
  if (!ready) return request.reject(ready.error());
  close_guard_ready_call(app, request.webview_label, *ready, request.document);
  request.resolve(nullptr);
}

void run_update_restart(fw::InvokeRequest& request) {
  fw::AppHandle app = request.app;
  auto responder = request.responder;
  // Starts at once on the main thread, but the install runs on a thread of its own (a password
  // prompt and dpkg would otherwise freeze the window) and answers only a failure, from the
  // main thread: a successful install is followed by the restart, and the page goes with this
  // process, so the call is left unanswered.
  update_restart(app, [responder](std::string failure) { responder->reject(failure); });
}

// ---- Commands that run as runtime tasks ----
// The task's handle is dropped: nothing waits for it or can cancel it, and the handler has
// returned before the task does anything.

void run_choose_export_folder(fw::InvokeRequest& request) {
  fw::AppHandle app = request.app;
  auto responder = request.responder;
  app.runtime().spawn([app, responder, arguments = arguments_of(request)] {
    auto current = arguments.optional<std::string>("current");
    if (!current) return responder->reject(current.error());
    choose_export_folder(app, std::move(*current), [responder](fw::Result<std::optional<std::string>> chosen) {
      if (!chosen) return responder->reject(chosen.error());
      // Cancel answers null, never an empty text.
      responder->resolve(*chosen ? nlohmann::json(**chosen) : nlohmann::json(nullptr));
    });
  });
}

// The check waits on the update server (up to the stall limit between two bytes), so it runs
// on the pool for blocking work: however many are under way, the workers stay free for the
// server-output relay and the other commands. Only the answer comes back on a worker.
void run_update_check(fw::InvokeRequest& request) {
  fw::AppHandle app = request.app;
  auto responder = request.responder;
  app.runtime().spawn_blocking<fw::Result<nlohmann::json>>(
      [app] { return update_check(app); },
      [responder](fw::Result<fw::Result<nlohmann::json>> outcome) {
        // A job that did not complete carries the runtime's text, as for the folder picker.
        if (!outcome) return responder->reject(outcome.error());
        if (!*outcome) return responder->reject(outcome->error());
        responder->resolve(**outcome);
      });
}

struct Command {
  std::string_view name;
  void (*run)(fw::InvokeRequest&);
};

constexpr Command kCommands[] = {
    {"choose_export_folder", run_choose_export_folder},
    {"close_after_save", run_close_after_save},
    {"close_guard_ready", run_close_guard_ready},
    {"update_check", run_update_check},
    {"update_restart", run_update_restart},
};

}  // namespace

bool invoke_handler(fw::InvokeRequest& request) {
  // Whole names, byte for byte: no case folding, no trimming, no prefixes.
  for (const Command& command : kCommands) {
    if (std::string_view(request.command) == command.name) {
      command.run(request);
      return true;
    }
  }
  return false;
}

}  // namespace brivel
