// The shell's bridge on the headless backend: the real hooks and states, the real command
// handler and menu, with no set-up (nothing starts a server behind a test's back).
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "framework/core/app.hpp"
#include "framework/headless/headless_backend.hpp"
#include "framework/core/invoke_request.hpp"
#include "src/app_states.hpp"
#include "src/bridge/close_guard.hpp"
#include "src/bridge/invoke_handler.hpp"
#include "src/bridge/menu.hpp"
#include "src/run.hpp"
#include "src/run_events.hpp"
#include "src/server/sidecar_slot.hpp"
#include "src/threads.hpp"
#include "src/updates/pending.hpp"

namespace brivel::bridge_test {

struct Answer {
  bool ok = false;
  nlohmann::json value;
};

// One call handed to invoke_handler on the main thread: whether the handler took it, whether
// it had been answered by the time the handler returned, and the answer when it comes.
struct Call {
  bool handled = false;
  bool answered_on_return = false;
  std::shared_future<Answer> answer;

  // The answer, or a failure when none comes in time.
  Answer get() const {
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return {false, "no answer"};
    }
    return answer.get();
  }
};

class BridgeApp {
 public:
  // `adjust` changes the shell's configuration before the build (a test without the main
  // window, say); the app is then only waited for until its loop runs.
  explicit BridgeApp(std::function<void(fw::Context&)> adjust = {}) {
    fw::Builder builder;
    manage_states(builder);
    builder.menu(build_menu);
    builder.on_menu_event(handle_menu_event);
    builder.on_page_load(on_page_load);
    builder.on_window_event(on_window_event);
    builder.invoke_handler(invoke_handler);
    auto owned = std::make_unique<fw::headless::HeadlessBackend>();
    backend = owned.get();
    fw::Context context = config::build_generated_context(config::packaged_assets());
    if (adjust) adjust(context);
    auto built = builder.build(std::move(context), std::move(owned));
    EXPECT_TRUE(built.has_value());
    app = std::move(*built);
    exit_code = std::async(std::launch::async, [this] { return app->run_to_exit(on_run_event); });
    if (adjust) {
      EXPECT_TRUE(backend->wait_until([&] { return backend->running(); }));
      on_main([] {});
    } else {
      EXPECT_TRUE(backend->wait_until([&] { return backend->window_open("main"); }));
    }
  }
  ~BridgeApp() {
    if (backend->running()) app->handle().exit(0);
    if (exit_code.valid()) exit_code.wait();
  }

  fw::AppHandle handle() const { return app->handle(); }
  CloseGuard& guard() const { return handle().state<CloseGuard>(); }

  // Runs `body` on the main thread and waits for it.
  template <class F>
  auto on_main(F body) -> decltype(body()) {
    using T = decltype(body());
    auto done = std::make_shared<std::promise<T>>();
    auto result = done->get_future();
    EXPECT_TRUE(handle().run_on_main_thread([done, &body] {
      if constexpr (std::is_void_v<T>) {
        body();
        done->set_value();
      } else {
        done->set_value(body());
      }
    }));
    return result.get();
  }

  // Hands a call to the shell's invoke handler on the main thread, as the framework does after
  // its access check.
  Call invoke(const std::string& command, nlohmann::json args = nlohmann::json::object(),
              std::optional<std::vector<std::uint8_t>> bytes = std::nullopt) {
    auto promise = std::make_shared<std::promise<Answer>>();
    Call call;
    call.answer = promise->get_future().share();
    auto responder = std::make_shared<fw::Responder>([promise](bool ok, std::string json) {
      promise->set_value(Answer{ok, nlohmann::json::parse(json)});
    });
    fw::InvokeRequest request;
    request.command = command;
    request.args = std::move(args);
    request.window_label = "main";
    request.webview_label = "main";
    request.responder = responder;
    request.bytes = std::move(bytes);
    request.app = handle();
    on_main([&] {
      call.handled = invoke_handler(request);
      call.answered_on_return = responder->answered();
    });
    return call;
  }

  fw::headless::HeadlessBackend* backend = nullptr;
  std::unique_ptr<fw::App> app;
  std::future<int> exit_code;
};

}  // namespace brivel::bridge_test
