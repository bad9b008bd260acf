// The close guard's decision: who is held, and for how long.
#include <csignal>
#include <latch>

#include <gtest/gtest.h>

#include "src/bridge/close_guard.hpp"
#include "tests/unit/bridge/bridge_test_app.hpp"

namespace brivel {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(CloseGuard, APageThatIsNotReadyOrIsClosingHoldsNothing) {
  struct Row { bool ready, closing, held; } rows[] = {{false, false, false}, {true, true, false}, {false, true, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "ready=" << row.ready << " closing=" << row.closing);
    CloseGuard guard;
    guard.ready = row.ready;
    guard.closing = row.closing;
    EXPECT_EQ(close_guard_should_intercept_at(guard, Clock::now()), row.held);
    EXPECT_FALSE(guard.first_request.has_value());
  }
}

TEST(CloseGuard, TheFirstHeldRequestOpensAFiveSecondWindowThatIsNeverRefreshed) {
  CloseGuard guard;
  guard.ready = true;
  const Clock::time_point start = Clock::now();
  struct Row { milliseconds after; bool held; } rows[] = {
      {milliseconds(0), true},       // the first request starts the window
      {milliseconds(3000), true},    // inside it
      {milliseconds(-500), true},    // a clock reading earlier than the first counts as no time
      {milliseconds(4999), true},
      {milliseconds(5000), false},   // exactly five seconds goes through
      {milliseconds(6000), false},
      {milliseconds(1000), true},    // the window was not moved by the requests above
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.after.count());
    EXPECT_EQ(close_guard_should_intercept_at(guard, start + row.after), row.held);
  }
  EXPECT_EQ(*guard.first_request, start);
}

TEST(CloseGuard, ReadyReportsMoveTheGuardBetweenItsStates) {
  const Clock::time_point start = Clock::now();
  struct Step {
    const char* what;
    std::optional<bool> report;  // close_guard_ready with this value, or a request when empty
    milliseconds at;
    bool held;                   // for requests
  } steps[] = {
      {"not ready: goes through", std::nullopt, milliseconds(0), false},
      {"report true", true, milliseconds(0), false},
      {"armed: held, window starts", std::nullopt, milliseconds(100), true},
      {"holding", std::nullopt, milliseconds(4000), true},
      {"report true again restarts", true, milliseconds(4500), false},
      {"armed again: held", std::nullopt, milliseconds(6000), true},
      {"still inside the new window", std::nullopt, milliseconds(10999), true},
      {"expired", std::nullopt, milliseconds(11000), false},
      {"report false", false, milliseconds(11500), false},
      {"not ready", std::nullopt, milliseconds(11600), false},
  };
  CloseGuard guard;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.report) {
      close_guard_ready(guard, *step.report);
      EXPECT_EQ(guard.ready.load(), *step.report);
      EXPECT_FALSE(guard.first_request.has_value());
    } else {
      EXPECT_EQ(close_guard_should_intercept_at(guard, start + step.at), step.held);
    }
  }
}

TEST(CloseGuard, APageLoadStartingInMainTakesTheGuardOut) {
  bridge_test::BridgeApp t;
  close_guard_ready(t.guard(), true);
  struct Row {
    const char* label;
    fw::PageLoadEvent::Stage stage;
    bool ready_after;
  } rows[] = {
      {"main", fw::PageLoadEvent::Stage::Finished, true},
      {"other", fw::PageLoadEvent::Stage::Started, true},
      {"main", fw::PageLoadEvent::Stage::Started, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    t.backend->fire_page_load(row.label, {row.stage, "http://127.0.0.1:1/"});
    t.on_main([] {});  // the load has been handled
    EXPECT_EQ(t.guard().ready.load(), row.ready_after);
  }
}

TEST(CloseGuard, AHeldCloseTellsThePageAndTheSaveThenCloseGoesThrough) {
  bridge_test::BridgeApp t;
  close_guard_ready(t.guard(), true);
  t.backend->fire_close_requested("main");
  ASSERT_TRUE(t.backend->wait_until([&] { return t.backend->scripts("main").size() == 1; }));
  EXPECT_EQ(t.backend->scripts("main")[0], "window.dispatchEvent(new Event('brivel:close-requested'))");
  EXPECT_EQ(kCloseRequestedScript.size(), 57u);
  EXPECT_TRUE(t.backend->window_open("main"));

  auto call = t.invoke("close_after_save");
  EXPECT_TRUE(call.answered_on_return);
  auto answer = call.get();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, nullptr);
  EXPECT_TRUE(t.guard().closing.load());
  // The close goes through the guard, and the exit that follows is not held either.
  EXPECT_EQ(t.exit_code.get(), 0);
  EXPECT_EQ(t.backend->scripts("main").size(), 1u);
}

TEST(CloseGuard, CloseAfterSaveWithoutAMainWindowIsRefused) {
  bridge_test::BridgeApp t;
  t.backend->fire_close_requested("main");  // not ready: closes, and the application exits
  ASSERT_EQ(t.exit_code.get(), 0);
  fw::AppHandle app = t.handle();
  fw::Status status = close_after_save(app);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Main window is unavailable");
  EXPECT_FALSE(t.guard().closing.load());
}

TEST(CloseGuard, ACloseThatCannotBePostedResetsClosing) {
  bridge_test::BridgeApp t;
  fw::AppHandle app = t.handle();
  // The loop ends while "main" is still known: an exit would destroy the window first (and
  // "main" would be unavailable), so end the loop alone.
  t.backend->quit();
  ASSERT_EQ(t.exit_code.get(), 0);
  ASSERT_TRUE(app.get_webview_window("main"));
  fw::Status status = close_after_save(app);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "runtime error: failed to send message to the webview");
  EXPECT_FALSE(t.guard().closing.load());
}

// A page of "main" calls close_guard_ready through the bridge, as the page at `page_url` would.
std::future<fw::headless::IpcAnswer> report_ready(bridge_test::BridgeApp& t) {
  return t.backend->fire_ipc("main", R"({"cmd":"close_guard_ready","args":{"ready":true}})", "http://127.0.0.1:41730/",
                             false);
}

// The outgoing page runs until the next document commits, and a report it makes after the next
// load started reaches the guard behind that start. Only the page "main" shows may hold closes.
TEST(CloseGuard, OnlyTheDocumentThatMainShowsCanArmTheGuard) {
  enum class Report { OutgoingPageBeforeCommit, OutgoingPageHandledAfterCommit, NewPageAfterCommit, PageOfALoadNotCommitted };
  struct Row {
    const char* what;
    Report report;
    bool held;
  } rows[] = {
      {"the outgoing page reports while the next page loads", Report::OutgoingPageBeforeCommit, false},
      {"its report arrives before the next page commits and is handled after", Report::OutgoingPageHandledAfterCommit,
       false},
      {"the new page reports after its commit", Report::NewPageAfterCommit, true},
      {"the page reports after a load started that has not committed: it is still the page shown",
       Report::PageOfALoadNotCommitted, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    bridge_test::BridgeApp t;
    const std::string next = "http://127.0.0.1:41730/next";
    ASSERT_TRUE(report_ready(t).get().ok);
    ASSERT_TRUE(t.guard().ready.load());
    // The next load starts, which takes the guard out.
    t.backend->fire_page_load("main", {fw::PageLoadEvent::Stage::Started, next});
    switch (row.report) {
      case Report::OutgoingPageBeforeCommit:
        EXPECT_TRUE(report_ready(t).get().ok);
        t.backend->commit_document("main", next);
        break;
      case Report::OutgoingPageHandledAfterCommit: {
        // The loop is busy while the call arrives and the next document commits.
        std::latch committed(1);
        ASSERT_TRUE(t.handle().run_on_main_thread([&] { committed.wait(); }));
        auto answer = report_ready(t);
        t.backend->commit_document("main", next);
        committed.count_down();
        EXPECT_TRUE(answer.get().ok);  // answered all the same
        EXPECT_FALSE(t.guard().ready.load());
        break;
      }
      case Report::NewPageAfterCommit:
        t.backend->commit_document("main", next);
        EXPECT_TRUE(report_ready(t).get().ok);
        break;
      case Report::PageOfALoadNotCommitted:
        EXPECT_TRUE(report_ready(t).get().ok);
        break;
    }
    t.backend->fire_close_requested("main");
    ASSERT_TRUE(t.backend->wait_until([&] { return !t.backend->window_open("main") || !t.backend->scripts("main").empty(); }));
    EXPECT_EQ(t.backend->window_open("main"), row.held);
    EXPECT_EQ(t.backend->scripts("main").size(), row.held ? 1u : 0u);
  }
}

// A page whose process ended (a crash, or the terminal's Ctrl+C reaching the whole process
// group) cannot save: what it held goes through at once instead of waiting out its time.
TEST(CloseGuard, WhenThePageProcessEndsAHeldCloseGoesThroughAtOnceAndLaterOnesAreNotHeld) {
  enum class Before { Nothing, CloseClick, TerminationSignal };
  struct Row {
    const char* what;
    Before before;
  } rows[] = {
      {"a close held for the page", Before::CloseClick},
      {"the close that a termination signal started", Before::TerminationSignal},
      {"nothing held: the window stays, and the next close is not held", Before::Nothing},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    bridge_test::BridgeApp t;
    ASSERT_TRUE(report_ready(t).get().ok);
    if (row.before == Before::CloseClick) t.backend->fire_close_requested("main");
    if (row.before == Before::TerminationSignal) t.backend->fire_termination_signal(SIGTERM);
    if (row.before != Before::Nothing) {
      ASSERT_TRUE(t.backend->wait_until([&] { return t.backend->scripts("main").size() == 1; })) << "not held";
    }
    t.backend->fire_page_process_gone("main");
    if (row.before == Before::Nothing) {
      t.on_main([] {});  // the page's end has been handled
      EXPECT_FALSE(t.guard().ready.load());
      EXPECT_TRUE(t.backend->window_open("main"));
      t.backend->fire_close_requested("main");
    }
    // Far less than the hold window (and the signal's deadline) that a live page would get.
    ASSERT_EQ(t.exit_code.wait_for(kCloseHoldWindow / 2), std::future_status::ready) << "the close waited";
    EXPECT_EQ(t.exit_code.get(), 0);
    EXPECT_EQ(t.backend->scripts("main").size(), row.before == Before::Nothing ? 0u : 1u);
  }
}

}  // namespace
}  // namespace brivel
