// The application's event-loop contract on the headless backend: ready, hooks, exit
// requests with and without a code, prevention, the final exit, and main-thread tasks.
#include <atomic>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <functional>
#include <stdexcept>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/base/fatal.hpp"
#include "framework/core/app.hpp"
#include "framework/headless/headless_backend.hpp"
#include "framework/runtime/runtime.hpp"

namespace fw {
namespace {

Context one_window() {
  Context context;
  WindowConfig main;
  main.label = "main";
  context.config.windows.push_back(main);
  return context;
}

struct Harness {
  headless::HeadlessBackend* backend = nullptr;
  std::unique_ptr<App> app;
  std::vector<std::string> log;  // main thread only
  std::future<int> exit_code;
  std::function<void(ExitRequest&)> on_exit_request;
  std::function<void(TerminationSignal&)> on_termination_signal;

  explicit Harness(Builder builder = Builder(), Context context = one_window()) {
    auto owned = std::make_unique<headless::HeadlessBackend>();
    backend = owned.get();
    builder.setup([this](AppHandle&) {
      log.push_back("setup");
      return Status{};
    });
    auto built = builder.build(std::move(context), std::move(owned));
    EXPECT_TRUE(built.has_value());
    app = std::move(*built);
    exit_code = std::async(std::launch::async, [this] {
      return app->run_to_exit([this](AppHandle&, RunEvent& event) {
        switch (event.kind) {
          case RunEvent::Kind::Ready: log.push_back("ready"); break;
          case RunEvent::Kind::ExitRequested:
            log.push_back(event.exit_request->code() ? "exit-requested:" + std::to_string(*event.exit_request->code())
                                                     : "exit-requested");
            if (on_exit_request) on_exit_request(*event.exit_request);
            break;
          case RunEvent::Kind::Exit: log.push_back("exit"); break;
          case RunEvent::Kind::TerminationSignal:
            log.push_back("signal:" + std::to_string(event.termination_signal->number()));
            if (on_termination_signal) on_termination_signal(*event.termination_signal);
            break;
        }
      });
    });
    EXPECT_TRUE(backend->wait_until([&] { return backend->window_open("main"); }));
  }
  ~Harness() {
    if (backend->running()) app->handle().exit(0);
    if (exit_code.valid()) exit_code.wait();
  }
  // The log, read on the loop's thread so it never races with a hook.
  std::vector<std::string> read_log() {
    std::promise<std::vector<std::string>> copy;
    if (!app->handle().run_on_main_thread([&] { copy.set_value(log); })) return log;
    return copy.get_future().get();
  }
};

TEST(AppLifecycle, WindowsAreCreatedBeforeSetUpWhichRunsBeforeReady) {
  Harness h;
  EXPECT_EQ(h.backend->windows_created(), std::vector<std::string>{"main"});
  EXPECT_EQ(h.read_log(), (std::vector<std::string>{"setup", "ready"}));
}

TEST(AppLifecycle, ExitWithACodeEndsTheLoopWithThatCodeAfterTheExitEvent) {
  Harness h;
  h.app->handle().exit(3);
  EXPECT_EQ(h.exit_code.get(), 3);
  EXPECT_EQ(h.log, (std::vector<std::string>{"setup", "ready", "exit-requested:3", "exit"}));
}

TEST(AppLifecycle, ThePreventedExitKeepsTheLoopAndIsForgotten) {
  Harness h;
  int requests = 0;
  h.on_exit_request = [&](ExitRequest& request) {
    if (++requests == 1) request.prevent();
  };
  h.backend->fire_close_requested("main");
  ASSERT_TRUE(h.backend->wait_until([&] { return h.read_log().size() == 3; }));
  EXPECT_TRUE(h.backend->running());
  EXPECT_EQ(h.read_log().back(), "exit-requested");
  // The next request is judged afresh.
  h.app->handle().exit(0);
  EXPECT_EQ(h.exit_code.get(), 0);
  EXPECT_EQ(h.log, (std::vector<std::string>{"setup", "ready", "exit-requested", "exit-requested:0", "exit"}));
}

TEST(AppLifecycle, TheLastWindowsCloseAsksForAnExitWithoutACode) {
  Harness h;
  h.backend->fire_close_requested("main");
  EXPECT_EQ(h.exit_code.get(), 0);
  EXPECT_EQ(h.log, (std::vector<std::string>{"setup", "ready", "exit-requested", "exit"}));
  EXPECT_EQ(h.app->handle().get_webview_window("main"), nullptr);
}

TEST(AppLifecycle, ATerminationSignalNoHookHandlesEndsTheLoopThroughTheExitWithZero) {
  Harness h;
  h.backend->fire_termination_signal(SIGTERM);
  EXPECT_EQ(h.exit_code.get(), 0);
  EXPECT_EQ(h.log, (std::vector<std::string>{"setup", "ready", "signal:" + std::to_string(SIGTERM), "exit-requested:0",
                                             "exit"}));
}

TEST(AppLifecycle, ATerminationSignalAHookHandlesIsLeftToIt) {
  Harness h;
  h.on_termination_signal = [](TerminationSignal& signal) { signal.handle(); };
  h.backend->fire_termination_signal(SIGHUP);
  ASSERT_TRUE(h.backend->wait_until([&] { return h.read_log().size() == 3; }));
  EXPECT_TRUE(h.backend->running());
  h.app->handle().exit(0);
  EXPECT_EQ(h.exit_code.get(), 0);
  EXPECT_EQ(h.log, (std::vector<std::string>{"setup", "ready", "signal:" + std::to_string(SIGHUP), "exit-requested:0",
                                             "exit"}));
}

TEST(AppLifecycle, AWindowEventHookCanHoldAClose) {
  Builder builder;
  std::atomic<int> held{0};
  builder.on_window_event([&](AppHandle&, WebviewWindow& window, WindowEvent& event) {
    if (event.kind == WindowEvent::Kind::CloseRequested && window.label() == "main" && held++ == 0) event.prevent_close();
  });
  Harness h(std::move(builder));
  h.backend->fire_close_requested("main");
  ASSERT_TRUE(h.backend->wait_until([&] { return held.load() == 1; }));
  EXPECT_TRUE(h.backend->window_open("main"));
  h.backend->fire_close_requested("main");
  EXPECT_EQ(h.exit_code.get(), 0);
  EXPECT_FALSE(h.backend->window_open("main"));
}

TEST(AppLifecycle, PostingNeverRunsTheTaskInsideTheCallAndFailsOnceTheLoopIsGone) {
  Harness h;
  AppHandle app = h.app->handle();
  std::promise<bool> ran_inside;
  // The flag outlives both tasks: the inner one runs after the outer one has returned.
  auto inside = std::make_shared<bool>(false);
  ASSERT_TRUE(app.run_on_main_thread([&, inside] {
    *inside = true;
    (void)app.run_on_main_thread([&, inside] { ran_inside.set_value(*inside); });
    *inside = false;
  }));
  EXPECT_FALSE(ran_inside.get_future().get());
  app.exit(0);
  h.exit_code.get();
  EXPECT_FALSE(app.run_on_main_thread([] {}).has_value());
}

// The threads of this process, as the kernel lists them (a thread is listed from its creation
// to its end, also while it is still starting).
std::ptrdiff_t thread_count() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
}

TEST(AppLifecycle, TheLastHandleMayGoAwayInsideATaskOrJobOfTheAppsOwnRuntime) {
  // The application is dropped while a task or a blocking job still holds a handle; when that
  // ends, the application's runtime ends with it, which cannot happen on the runtime's own thread.
  struct Row {
    const char* name;
    std::function<void(Runtime&, std::function<void()>)> run;
  } rows[] = {
      {"task", [](Runtime& runtime, std::function<void()> body) { runtime.spawn(std::move(body)); }},
      {"blocking job",
       [](Runtime& runtime, std::function<void()> body) {
         runtime.spawn_blocking<int>([body] { body(); return 0; }, [](Result<int>) {});
       }},
  };
  // A sanitizer's runtime starts a thread of its own with the process's first thread, and keeps
  // it: started here, so that it counts among the threads there were before.
  std::thread([] {}).join();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::ptrdiff_t threads_before = thread_count();
    std::promise<void> started;
    std::promise<void> dropped;
    std::optional<RuntimeHandle> runtime_handle;
    {
      Harness h;
      AppHandle app = h.app->handle();
      runtime_handle = app.runtime().handle();
      row.run(app.runtime(), [app, &started, dropped = dropped.get_future().share()] {
        started.set_value();
        dropped.wait();
      });
      started.get_future().wait();
      app.exit(0);
      EXPECT_EQ(h.exit_code.get(), 0);
    }
    dropped.set_value();  // the task now holds the last handle, and lets go of it on return
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (runtime_handle->spawn([] {}) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_FALSE(runtime_handle->spawn([] {})) << "the runtime did not end";
    // Nobody joins the thread that ends the runtime: it and the runtime's threads must end by
    // themselves, before the process does (a thread still starting at exit is a leak to the
    // leak checker).
    while (thread_count() > threads_before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(thread_count(), threads_before) << "threads of the ended runtime are still running";
  }
}

TEST(AppLifecycle, PageLoadsAndMenuPicksReachTheirHooksWithTheWindow) {
  Builder builder;
  std::promise<std::string> page, pick;
  builder.on_page_load([&](AppHandle&, WebviewWindow& window, const PageLoadEvent& event) {
    if (event.stage == PageLoadEvent::Stage::Finished) page.set_value(window.label() + " " + event.url);
  });
  builder.on_menu_event([&](AppHandle&, const MenuEvent& event) { pick.set_value(event.id); });
  Harness h(std::move(builder));
  h.backend->fire_page_load("main", {PageLoadEvent::Stage::Finished, "app://localhost/index.html"});
  h.backend->fire_menu("go-boards");
  EXPECT_EQ(page.get_future().get(), "main app://localhost/index.html");
  EXPECT_EQ(pick.get_future().get(), "go-boards");
}

TEST(AppLifecycleDeathTest, AnExceptionLeavingAHookEndsTheProcessThroughTheFatalPath) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::function<void(Builder&)> install;
    std::function<void(Harness&)> fire;
    const char* line;
  };
  const Case cases[] = {
      {"menu event",
       [](Builder& b) { b.on_menu_event([](AppHandle&, const MenuEvent&) { throw std::runtime_error("broken hook"); }); },
       [](Harness& h) { h.backend->fire_menu("anything"); }, "menu event handler failed: broken hook"},
      {"page load",
       [](Builder& b) {
         b.on_page_load([](AppHandle&, WebviewWindow&, const PageLoadEvent&) { throw std::runtime_error("no page"); });
       },
       [](Harness& h) { h.backend->fire_page_load("main", {PageLoadEvent::Stage::Started, "app://localhost/"}); },
       "page load handler failed: no page"},
      {"window event",
       [](Builder& b) { b.on_window_event([](AppHandle&, WebviewWindow&, WindowEvent&) { throw 7; }); },
       [](Harness& h) { h.backend->fire_close_requested("main"); }, "window event handler failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          Builder builder;
          c.install(builder);
          Harness h(std::move(builder));
          c.fire(h);
          h.exit_code.wait();  // the fatal path ends the process before the loop ever does
        },
        ::testing::ExitedWithCode(kFatalExitCode), std::string("^") + c.line + "\n$");
  }
}

// The menu is made while the application is built: a menu that cannot be made fails the build
// (which the shell turns into its fatal "error while running Brivel"), and no window is shown.
TEST(AppLifecycle, AMenuThatCannotBeMadeFailsTheBuild) {
  Builder builder;
  int calls = 0;
  builder.menu([&](AppHandle&) -> Result<Menu> {
    ++calls;
    return fail("cannot make the item \"go-boards\"");
  });
  auto owned = std::make_unique<headless::HeadlessBackend>();
  headless::HeadlessBackend* backend = owned.get();
  auto built = builder.build(one_window(), std::move(owned));
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), "failed to build the menu: cannot make the item \"go-boards\"");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(backend->windows_created().empty());
}

TEST(AppLifecycle, TheMenuIsMadeOnceWhenTheAppIsBuiltAndShownByItsWindows) {
  Builder builder;
  std::atomic<int> calls{0};
  builder.menu([&](AppHandle&) -> Result<Menu> {
    ++calls;
    Menu menu;
    menu.items = {MenuItem::submenu("File", {MenuItem::item("new-board", "New Board")})};
    return menu;
  });
  auto owned = std::make_unique<headless::HeadlessBackend>();
  headless::HeadlessBackend* backend = owned.get();
  auto built = builder.build(one_window(), std::move(owned));
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(calls.load(), 1);
  auto app = std::move(*built);
  auto exit_code = std::async(std::launch::async, [&] { return app->run_to_exit([](AppHandle&, RunEvent&) {}); });
  ASSERT_TRUE(backend->wait_until([&] { return backend->window_open("main"); }));
  EXPECT_EQ(calls.load(), 1);
  auto shown = backend->menu();
  ASSERT_TRUE(shown.has_value());
  ASSERT_EQ(shown->items.size(), 1u);
  app->handle().exit(0);
  EXPECT_EQ(exit_code.get(), 0);
}

TEST(AppLifecycleDeathTest, AThrowingMenuBuilderIsFatalToo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Builder builder;
        builder.menu([](AppHandle&) -> Result<Menu> { throw std::runtime_error("no menu"); });
        Harness h(std::move(builder));
      },
      ::testing::ExitedWithCode(kFatalExitCode), "^menu builder failed: no menu\n$");
}

}  // namespace
}  // namespace fw
