// The spine's exit handling and assembly, on the headless backend.
#include <array>
#include <csignal>
#include <cstdlib>
#include <string.h>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <future>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "framework/headless/headless_backend.hpp"
#include "src/app_states.hpp"
#include "src/bridge/close_guard.hpp"
#include "src/run.hpp"
#include "src/run_events.hpp"
#include "src/server/session_file.hpp"
#include "src/server/sidecar_slot.hpp"
#include "src/server/startup_failure.hpp"
#include "src/threads.hpp"
#include "src/updates/pending.hpp"
#include "framework/process/sidecar.hpp"

namespace brivel {
namespace {

namespace fs = std::filesystem;

// Points XDG_DATA_HOME at a temporary directory for one test and deletes it afterwards; app_dir is
// where the tests place and look for session files under it.
class ScopedDataHome {
 public:
  // The process id in the name keeps test processes apart; instances within one process share the
  // path and each creates it again.
  ScopedDataHome() : dir_(fs::temp_directory_path() / ("brivel-spine-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
  }
  // Removes the tree but leaves XDG_DATA_HOME pointing at the removed path.
  ~ScopedDataHome() { fs::remove_all(dir_); }
  fs::path app_dir() const { return dir_ / "app.brivel.desktop"; }

 private:
  fs::path dir_;
};

// An application with the shell's states and exit handling, but no set-up: nothing starts a
// server behind the test's back.
struct TestApp {
  // Points into the backend that the App owns once built; valid only while app lives.
  fw::headless::HeadlessBackend* backend = nullptr;
  std::unique_ptr<fw::App> app;
  // Resolved when run_to_exit returns on its async thread.
  std::future<int> exit_code;

  // `second_window`: a window "other" besides "main", so that "main" can go while the
  // application lives on.
  explicit TestApp(bool second_window = false) {
    fw::Builder builder;
    // manage_states registers the shell's states, so the handlers that the tests trigger find
    // them.
    manage_states(builder);
    builder.on_page_load(on_page_load);
    builder.on_window_event(on_window_event);
    auto owned = std::make_unique<fw::headless::HeadlessBackend>();
    backend = owned.get();
    fw::Context context = config::build_generated_context(config::packaged_assets());
    if (second_window) {
      // A copy of the first window's config under a new label, so "other" opens alongside "main".
      fw::WindowConfig other = context.config.windows.front();
      other.label = "other";
      context.config.windows.push_back(other);
    }
    auto built = builder.build(std::move(context), std::move(owned));
    EXPECT_TRUE(built.has_value());
    app = std::move(*built);
    // The loop runs on its own thread with on_run_event handling its events, while the test thread
    // drives it through the backend.
    exit_code = std::async(std::launch::async, [this] { return app->run_to_exit(on_run_event); });
    // Construction waits for "main" to open, so every test starts with the window up.
    EXPECT_TRUE(backend->wait_until([&] { return backend->window_open("main"); }));
  }
  ~TestApp() {
    // A test that left the loop running ends it with 0, and the wait keeps the loop thread from
    // outliving app.
    if (backend->running()) app->handle().exit(0);
    if (exit_code.valid()) exit_code.wait();
  }
  fw::AppHandle handle() { return app->handle(); }
  // Marks the page as ready for closes, the condition the guard checks before it holds anything.
  void make_page_ready() { handle().state<CloseGuard>().ready = true; }
};

// The script evaluated in "main" each time a close or exit is held for the page.
const std::string kCloseScript(kCloseRequestedScript);

TEST(RunEvents, ExitWithoutCodeIsHeldWhileThePageHandlesCloses) {
  TestApp t;
  t.make_page_ready();
  // The last window going away asks for an exit without a code.
  t.backend->fire_close_requested("main");
  // A held close shows as exactly one script evaluated in "main".
  ASSERT_TRUE(t.backend->wait_until([&] { return t.backend->scripts("main").size() == 1; }));
  EXPECT_EQ(t.backend->scripts("main")[0], kCloseScript);
  EXPECT_TRUE(t.backend->window_open("main"));  // held at the window already
  EXPECT_TRUE(t.backend->running());
}

TEST(RunEvents, ExitRequestWithoutCodeAfterWindowLossIsPreventedAndThePageTold) {
  TestApp t;
  fw::AppHandle app = t.handle();
  // The guard holds exit requests too: simulate one that arrives while the page is ready.
  t.make_page_ready();
  std::promise<bool> prevented;
  // on_run_event is called directly on the main thread with a hand-made ExitRequested event that
  // has no code.
  ASSERT_TRUE(app.run_on_main_thread([&] {
    fw::ExitRequest request(std::nullopt);
    fw::RunEvent event{fw::RunEvent::Kind::ExitRequested, &request};
    on_run_event(app, event);
    // Read inside the task, because request lives only in this lambda.
    prevented.set_value(request.prevented());
  }));
  EXPECT_TRUE(prevented.get_future().get());
  ASSERT_TRUE(t.backend->wait_until([&] { return !t.backend->scripts("main").empty(); }));
  EXPECT_EQ(t.backend->scripts("main").back(), kCloseScript);
}

TEST(RunEvents, WithoutMainAnExitRequestIsNotHeldEvenWhenTheGuardWouldHold) {
  TestApp t(/*second_window=*/true);
  // "main" goes while its page is not ready; "other" keeps the application alive.
  t.backend->fire_close_requested("main");
  // "main" closes at once because its page is not ready; "other" keeps the loop running.
  ASSERT_TRUE(t.backend->wait_until([&] { return !t.backend->window_open("main"); }));
  EXPECT_TRUE(t.backend->running());
  // The guard would hold now, but nobody is left to finish what it holds for.
  t.make_page_ready();
  t.backend->fire_close_requested("other");
  // The timeout turns a held exit into a failure instead of a hang.
  ASSERT_EQ(t.exit_code.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the exit was held";
  EXPECT_EQ(t.exit_code.get(), 0);
  EXPECT_TRUE(t.backend->scripts("main").empty());
}

TEST(RunEvents, ExitRequestsWithACodeAreNeverHeld) {
  // An exit given a code is never held: even a ready page gets no script, and the code comes back
  // unchanged.
  for (int code : {0, 1}) {
    SCOPED_TRACE(code);
    TestApp t;
    t.make_page_ready();
    t.handle().exit(code);
    EXPECT_EQ(t.exit_code.get(), code);
    EXPECT_TRUE(t.backend->scripts("main").empty());
  }
}

TEST(RunEvents, WithoutAReadyPageTheLastWindowsCloseEndsTheApplicationWithZero) {
  TestApp t;
  t.backend->fire_close_requested("main");
  EXPECT_EQ(t.exit_code.get(), 0);
  EXPECT_TRUE(t.backend->scripts("main").empty());
}

TEST(RunEvents, ExitStopsSupervisionAdvancesTheGenerationAndRemovesSessionFiles) {
  ScopedDataHome home;
  TestApp t;
  fw::AppHandle app = t.handle();
  // A session file plus a stale session.key, both of which the exit must delete.
  ASSERT_TRUE(write_session_file(home.app_dir(), 41730, std::string(64, 'a')));
  std::ofstream(home.app_dir() / "session.key") << "stale";
  // wanted set and generation 7 let the test see the exit clear wanted and advance the generation
  // by one, to 8.
  app.state<Running>().wanted = true;
  app.state<Startup>().generation = 7;
  // A real child in the slot: exit must kill it.
  fw::process::SpawnOptions sleeper;
  sleeper.program = "/bin/sleep";
  sleeper.args = {"30"};
  // A real sleeping child, so the test can see that the exit kills whatever is in the slot.
  auto spawned = fw::process::spawn_sidecar(sleeper);
  ASSERT_TRUE(spawned.has_value());
  auto [events, child] = std::move(*spawned);
  {
    Sidecar& sidecar = app.state<Sidecar>();
    std::lock_guard lock(sidecar.mutex);
    sidecar.slot = SidecarSlot{3, child};  // an older generation: killed all the same
  }

  app.exit(0);
  EXPECT_EQ(t.exit_code.get(), 0);
  EXPECT_FALSE(app.state<Running>().wanted.load());
  EXPECT_EQ(app.state<Startup>().generation.load(), 8u);
  EXPECT_FALSE(app.state<Sidecar>().slot.has_value());
  EXPECT_FALSE(fs::exists(home.app_dir() / "session.json"));
  EXPECT_FALSE(fs::exists(home.app_dir() / "session.key"));
  std::optional<fw::process::CommandEvent> last;
  while (auto event = events->recv()) last = event;
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->kind, fw::process::CommandEvent::Kind::Terminated);
  EXPECT_FALSE(last->code.has_value());  // ended by a signal
}

TEST(RunEvents, ExitStopsAndJoinsEveryOwnedThread) {
  TestApp t;
  fw::AppHandle app = t.handle();
  std::atomic<int> stopped{0};
  // The latch makes sure both threads are waiting before exit, so it is the stop request that
  // wakes them.
  std::latch started(2);
  for (const char* name : {"first", "second"}) {
    spawn_owned(app, name, [&](std::stop_token stop) {
      started.count_down();
      std::mutex mutex;
      std::condition_variable_any asked;
      std::unique_lock lock(mutex);
      // The predicate is always false, so only a stop request ends this wait.
      asked.wait(lock, stop, [] { return false; });
      stopped.fetch_add(1);
    });
  }
  started.wait();
  app.exit(0);
  EXPECT_EQ(t.exit_code.get(), 0);
  EXPECT_EQ(stopped.load(), 2) << "both were asked to stop and joined before the loop ended";
  // held() is 0 once the joined threads have left OwnedThreads.
  EXPECT_EQ(app.state<OwnedThreads>().held(), 0u);
}

// The first close is held; once the hold window has passed, the same close goes through, because
// the guard compares with first_request on each request.
TEST(RunEvents, AHeldCloseIsJudgedAfreshEachTime) {
  TestApp t;
  t.make_page_ready();
  t.backend->fire_close_requested("main");
  ASSERT_TRUE(t.backend->wait_until([&] { return t.backend->scripts("main").size() == 1; }));
  // Past the hold window the same request goes through.
  {
    CloseGuard& guard = t.handle().state<CloseGuard>();
    // first_request is changed under the guard's mutex, since the loop thread reads it.
    std::lock_guard lock(guard.mutex);
    // Six seconds ago is past the five-second window, so the next close is not held.
    guard.first_request = std::chrono::steady_clock::now() - std::chrono::seconds(6);
  }
  t.backend->fire_close_requested("main");
  EXPECT_EQ(t.exit_code.get(), 0);
}

// ---- Termination signals ------------------------------------------------------------------

// A server stand-in in the slot and both session files in the data directory, so a test can
// see that the exit that a signal leads to went through the whole clean-up.
struct ServerStandIn {
  // The sleeper's events; expect_cleaned_up drains them to see how the child ended.
  std::shared_ptr<fw::process::EventChannel> events;

  ServerStandIn(fw::AppHandle& app, const fs::path& data_dir) {
    EXPECT_TRUE(write_session_file(data_dir, 41730, std::string(64, 'a')));
    std::ofstream(data_dir / "session.key") << "stale";
    app.state<Running>().wanted = true;
    fw::process::SpawnOptions sleeper;
    sleeper.program = "/bin/sleep";
    // Sixty seconds outlasts any test, so a child that ended must have been killed.
    sleeper.args = {"60"};
    auto spawned = fw::process::spawn_sidecar(sleeper);
    EXPECT_TRUE(spawned.has_value());
    auto [receiver, child] = std::move(*spawned);
    events = std::move(receiver);
    Sidecar& sidecar = app.state<Sidecar>();
    std::lock_guard lock(sidecar.mutex);
    // Stored with the current generation, so the child is the slot's live server when the exit
    // cleans up.
    sidecar.slot = SidecarSlot{app.state<Startup>().generation.load(), child};
  }

  // Checks the clean-up of the exit: server killed, slot empty, no server wanted, files gone.
  void expect_cleaned_up(fw::AppHandle& app, const fs::path& data_dir) {
    EXPECT_FALSE(app.state<Running>().wanted.load());
    EXPECT_FALSE(app.state<Sidecar>().slot.has_value());
    EXPECT_FALSE(fs::exists(data_dir / "session.json"));
    EXPECT_FALSE(fs::exists(data_dir / "session.key"));
    std::optional<fw::process::CommandEvent> last;
    while (auto event = events->recv()) last = event;
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->kind, fw::process::CommandEvent::Kind::Terminated);
    EXPECT_FALSE(last->code.has_value()) << "the server was killed, not left to finish";
  }
};

// Each signal test repeats its steps for all three signals.
constexpr std::array<int, 3> kSignals = {SIGTERM, SIGHUP, SIGINT};

TEST(TerminationSignals, WithoutAReadyPageASignalEndsTheApplicationWithZeroAfterTheCleanUp) {
  for (int signal : kSignals) {
    SCOPED_TRACE(::sigabbrev_np(signal));
    ScopedDataHome home;
    TestApp t;
    fw::AppHandle app = t.handle();
    ServerStandIn server(app, home.app_dir());
    // The backend hands the signal to the app as if the process had received it.
    t.backend->fire_termination_signal(signal);
    ASSERT_EQ(t.exit_code.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(t.exit_code.get(), 0);
    EXPECT_TRUE(t.backend->scripts("main").empty()) << "a page that is not ready is not asked";
    server.expect_cleaned_up(app, home.app_dir());
  }
}

TEST(TerminationSignals, AReadyPageIsAskedLikeForTheCloseButtonAndItsSaveThenCloseEndsWithZero) {
  for (int signal : kSignals) {
    SCOPED_TRACE(::sigabbrev_np(signal));
    ScopedDataHome home;
    TestApp t;
    fw::AppHandle app = t.handle();
    ServerStandIn server(app, home.app_dir());
    t.make_page_ready();
    t.backend->fire_termination_signal(signal);
    ASSERT_TRUE(t.backend->wait_until([&] { return t.backend->scripts("main").size() == 1; }));
    EXPECT_EQ(t.backend->scripts("main")[0], kCloseScript);
    EXPECT_TRUE(t.backend->window_open("main")) << "held for the page";
    // A zero wait shows the exit is still pending while the page holds the close.
    EXPECT_EQ(t.exit_code.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // The page has saved.
    std::promise<bool> closed;
    // close_after_save is called as the page would call it once saved; it must succeed and end the
    // run without holding it again.
    ASSERT_TRUE(app.run_on_main_thread([&] { closed.set_value(close_after_save(app).has_value()); }));
    EXPECT_TRUE(closed.get_future().get());
    ASSERT_EQ(t.exit_code.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(t.exit_code.get(), 0);
    EXPECT_EQ(t.backend->scripts("main").size(), 1u) << "the exit after the save is not held again";
    server.expect_cleaned_up(app, home.app_dir());
  }
}

TEST(TerminationSignals, ASecondSignalWhileThePageHoldsTheCloseEndsAtOnce) {
  // Same and different pairs, so any second termination signal ends the run, not only a repeat of
  // the first.
  for (auto [first, second] : {std::pair{SIGTERM, SIGTERM}, {SIGHUP, SIGTERM}, {SIGINT, SIGINT}, {SIGTERM, SIGHUP}}) {
    SCOPED_TRACE(std::string(::sigabbrev_np(first)) + " then " + ::sigabbrev_np(second));
    ScopedDataHome home;
    TestApp t;
    fw::AppHandle app = t.handle();
    ServerStandIn server(app, home.app_dir());
    t.make_page_ready();
    // Standard error is captured across both signals to read the lines that the shell prints for
    // them.
    testing::internal::CaptureStderr();
    auto first_sent = std::chrono::steady_clock::now();
    t.backend->fire_termination_signal(first);
    // Results go into locals and are asserted only after GetCapturedStderr, so a failing assertion
    // never leaves standard error captured.
    bool held = t.backend->wait_until([&] { return t.backend->scripts("main").size() == 1; });
    t.backend->fire_termination_signal(second);
    bool ended = t.exit_code.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    auto took = std::chrono::steady_clock::now() - first_sent;
    std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(held);
    ASSERT_TRUE(ended);
    EXPECT_EQ(t.exit_code.get(), 0);
    // The first signal's deadline is 5 s away: an exit this soon, told by the second signal's
    // own line and without the deadline's, is the second signal's doing.
    EXPECT_LT(took, kSignalCloseDeadline / 2);
    EXPECT_NE(said.find(std::string("SIG") + ::sigabbrev_np(second) + " received again: exiting"), std::string::npos)
        << said;
    EXPECT_EQ(said.find("did not close within"), std::string::npos) << said;
    EXPECT_EQ(t.backend->scripts("main").size(), 1u);
    server.expect_cleaned_up(app, home.app_dir());
  }
}

TEST(TerminationSignals, APageThatHoldsTheCloseAndNeverClosesIsEndedOnceItsTimeIsUp) {
  ScopedDataHome home;
  TestApp t;
  fw::AppHandle app = t.handle();
  ServerStandIn server(app, home.app_dir());
  t.make_page_ready();
  auto sent = std::chrono::steady_clock::now();
  t.backend->fire_termination_signal(SIGTERM);
  ASSERT_TRUE(t.backend->wait_until([&] { return t.backend->scripts("main").size() == 1; }));
  // Well into its time the page still holds the close.
  ASSERT_EQ(t.exit_code.wait_for(std::chrono::seconds(3)), std::future_status::timeout) << "the page got no time";
  // Then it says again that it is ready and a close comes (a click): held afresh, in a hold
  // window of its own that runs until about 8 s after the signal. The signal's time is its
  // own: neither the page nor the guard can stretch it.
  close_guard_ready(app.state<CloseGuard>(), true);
  t.backend->fire_close_requested("main");
  ASSERT_TRUE(t.backend->wait_until([&] { return t.backend->scripts("main").size() == 2; }));
  // Waits past the deadline with slack: nothing answers the held close, so the run must end on its
  // own.
  ASSERT_EQ(t.exit_code.wait_for(kSignalCloseDeadline + std::chrono::seconds(10)), std::future_status::ready)
      << "nothing ended the held close";
  auto took = std::chrono::steady_clock::now() - sent;
  EXPECT_GE(took, kSignalCloseDeadline) << "the page got its whole time";
  // The end falls between the deadline and 2.5 s after it, so about 5 s from the signal and well
  // before the roughly 8 s that the fresh hold window would allow.
  EXPECT_LT(took, kSignalCloseDeadline + std::chrono::milliseconds(2500)) << "the signal's time was stretched";
  EXPECT_EQ(t.exit_code.get(), 0);
  server.expect_cleaned_up(app, home.app_dir());
}

// Once the start-up failure dialog is open, a signal ends the shell (the session that ends will
// not answer it) with code 1, the failure's code, through the whole clean-up; and nothing the
// dialog holds (a page's close, queued tasks) holds the exit.
TEST(TerminationSignals, WithTheFailureDialogOpenASignalEndsTheShellWithOneAfterTheCleanUp) {
  struct Case {
    const char* name;
    int signal;
    bool page_ready;
    // When true, a close held for the signal is already waiting on the page when the dialog opens.
    bool signal_before_dialog;  // a signal's close is already held for the page when it opens
    bool signal_during_dialog;
  };
  const Case cases[] = {
      {"no ready page, a signal while the dialog is open", SIGTERM, false, false, true},
      {"a ready page, a signal while the dialog is open", SIGHUP, true, false, true},
      {"a signal before the dialog and another while it is open", SIGINT, true, true, true},
      {"a signal before the dialog and none while it is open: its deadline", SIGTERM, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedDataHome home;
    TestApp t;
    fw::AppHandle app = t.handle();
    ServerStandIn server(app, home.app_dir());
    // Boxes stay open, so any signal arrives while the dialog is showing.
    t.backend->hold_message_boxes();
    if (c.page_ready) t.make_page_ready();
    auto first_sent = std::chrono::steady_clock::now();
    if (c.signal_before_dialog) {
      t.backend->fire_termination_signal(c.signal);
      ASSERT_TRUE(t.backend->wait_until([&] { return t.backend->scripts("main").size() == 1; }));
    }
    ASSERT_TRUE(app.run_on_main_thread(
        [app] { startup_failure_task(app, engine_failure("server never came up"), [](std::string_view) {}); }));
    ASSERT_TRUE(t.backend->wait_until([&] { return t.backend->message_box_open(); }));
    auto last_sent = std::chrono::steady_clock::now();
    if (c.signal_during_dialog) t.backend->fire_termination_signal(c.signal);
    // Long enough for the deadline case plus slack; a run that is still going after this counts as
    // held by the dialog.
    bool ended = t.exit_code.wait_for(kSignalCloseDeadline + std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended) {
      ADD_FAILURE() << "the dialog held the exit";
      (void)t.backend->answer_message_box({fw::MessageBoxAnswer::Role::Cancel, "Quit"});  // lets the test end
      continue;
    }
    auto now = std::chrono::steady_clock::now();
    // The failure's code, not the 0 that a signal's exit gives otherwise.
    EXPECT_EQ(t.exit_code.get(), kStartupFailureExitCode);
    if (c.signal_during_dialog) {
      EXPECT_LT(now - last_sent, kSignalCloseDeadline / 2) << "at once, not at a deadline";
    } else {
      // With no signal during the dialog, the first signal's deadline ends the run, measured from
      // first_sent.
      EXPECT_GE(now - first_sent, kSignalCloseDeadline);
      EXPECT_LT(now - first_sent, kSignalCloseDeadline + std::chrono::milliseconds(2500));
    }
    EXPECT_EQ(t.backend->message_boxes().size(), 1u);
    server.expect_cleaned_up(app, home.app_dir());
  }
}

TEST(TerminationSignals, AHoldWindowAlreadyRunningIsNotStartedAfreshByTheSignal) {
  TestApp t;
  fw::AppHandle app = t.handle();
  t.make_page_ready();
  // The page has held a close for 4 of its 5 seconds when the signal comes.
  t.backend->fire_close_requested("main");
  ASSERT_TRUE(t.backend->wait_until([&] { return t.backend->scripts("main").size() == 1; }));
  {
    CloseGuard& guard = app.state<CloseGuard>();
    std::lock_guard lock(guard.mutex);
    // Backdated by four seconds, so only one second of the five-second window is left when the
    // signal comes.
    guard.first_request = std::chrono::steady_clock::now() - std::chrono::seconds(4);
  }
  auto sent = std::chrono::steady_clock::now();
  t.backend->fire_termination_signal(SIGTERM);
  ASSERT_TRUE(t.backend->wait_until([&] { return t.backend->scripts("main").size() == 2; })) << "held, page told";
  ASSERT_EQ(t.exit_code.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(t.exit_code.get(), 0);
  // An end before the full deadline shows that the earlier window, not a fresh one for the signal,
  // ended the hold.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, kSignalCloseDeadline) << "ended with the page's remaining second";
}

// With only "other" left, the signal has no page to ask and exits with 0 straight away.
TEST(TerminationSignals, WithoutAMainWindowASignalIsAnExit) {
  TestApp t(/*second_window=*/true);
  t.backend->fire_close_requested("main");
  ASSERT_TRUE(t.backend->wait_until([&] { return !t.backend->window_open("main"); }));
  ASSERT_TRUE(t.backend->running());
  t.backend->fire_termination_signal(SIGTERM);
  ASSERT_EQ(t.exit_code.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(t.exit_code.get(), 0);
}

TEST(Assembly, StatesAndHooksAreRegisteredInOrder) {
  fw::Builder builder = assemble_app();
  // hook_order lists hooks in the order they were registered on the builder; setup comes last.
  EXPECT_EQ(builder.hook_order(),
            (std::vector<std::string>{"menu", "menu_event", "page_load", "window_event", "invoke_handler", "setup"}));
  // Built on a headless backend with the packaged context, the assembled app must have each state,
  // with generation 0 and wanted false before anything runs.
  auto built = builder.build(config::build_generated_context(config::packaged_assets()),
                             std::make_unique<fw::headless::HeadlessBackend>());
  ASSERT_TRUE(built.has_value());
  fw::AppHandle app = (*built)->handle();
  EXPECT_TRUE(app.try_state<Sidecar>());
  EXPECT_TRUE(app.try_state<Startup>());
  EXPECT_TRUE(app.try_state<Running>());
  EXPECT_TRUE(app.try_state<CloseGuard>());
  EXPECT_TRUE(app.try_state<Pending>());
  EXPECT_TRUE(app.try_state<TerminationSignals>());
  EXPECT_EQ(app.state<Startup>().generation.load(), 0u);
  EXPECT_FALSE(app.state<Running>().wanted.load());
}

TEST(Assembly, ABackendThatCannotStartFailsTheBuild) {
  auto backend = std::make_unique<fw::headless::HeadlessBackend>();
  backend->fail_init_with("cannot open display");
  auto built = assemble_app().build(config::build_generated_context(config::packaged_assets()), std::move(backend));
  ASSERT_FALSE(built.has_value());
  // The backend's start-up error text becomes the build error unchanged.
  EXPECT_EQ(built.error(), "cannot open display");
}

// A type that no builder registers, for the lookup-failure test.
struct Unregistered {};

TEST(AssemblyDeathTest, LookingUpAStateNeverRegisteredEndsTheProcessWith101) {
  fw::Builder builder;
  auto built = builder.build(fw::Context{}, std::make_unique<fw::headless::HeadlessBackend>());
  ASSERT_TRUE(built.has_value());
  fw::AppHandle app = (*built)->handle();
  // Looking up an unregistered state ends the process with 101 and a message that names the type.
  EXPECT_EXIT(app.state<Unregistered>(), testing::ExitedWithCode(101),
              "managed state looked up before it was registered: brivel::.*Unregistered");
}

}  // namespace
}  // namespace brivel

namespace brivel {
namespace {

TEST(ConfigThreadDeathTest, AFailureWhileBuildingTheConfigurationEndsWith101AndOneLine) {
  // An exception thrown while building the context ends the process with 101, after exactly one
  // line holding the exception's message.
  EXPECT_EXIT(build_context_on_config_thread([]() -> fw::Context { throw std::runtime_error("bad version"); }),
              testing::ExitedWithCode(101),
              "^\\[shell\\] the configuration context failed while it was being created: bad version\n$");
}

TEST(ConfigThread, TheContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
  size_t stack = 0;
  // The function runs on the config thread and returns its Context, which is handed back;
  // meanwhile it reads that thread's stack size with pthread calls.
  fw::Context context = build_context_on_config_thread([&stack] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    fw::Context built;
    built.config.product_name = "built on the thread";
    return built;
  });
  // 8u * 1024 * 1024 is 8388608 bytes, the stack size reported for the config thread.
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  EXPECT_EQ(context.config.product_name, "built on the thread");
}

}  // namespace
}  // namespace brivel
