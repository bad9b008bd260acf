/*
 * Checks the start-up failure path: the dialog built from a summary and a body, the text copied
 * for it, which answers count as a request to copy, and the task that shows the dialog, copies
 * through an injected ClipboardCopier and ends the run with code 1. The later tests run on a
 * HeadlessRun whose backend either answers each message box at once with a fixed answer, or holds
 * it open until the test answers. Holding the box open lets a test act while the dialog is on
 * screen, such as queueing tasks, page calls, menu picks and a second failure report.
 */
#include "src/server/startup_failure.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "src/server/clipboard_copy.hpp"
#include "tests/unit/server/server_test_support.hpp"

namespace brivel {
namespace {

using Role = fw::MessageBoxAnswer::Role;
namespace fs = std::filesystem;

TEST(StartupFailure, MessageBoxTexts) {
  fw::MessageBoxSpec spec = startup_failure_box(kEngineFailureSummary, kEngineFailureBody);
  EXPECT_EQ(spec.title, "Brivel can't start");
  EXPECT_EQ(spec.level, fw::MessageLevel::Error);
  EXPECT_EQ(spec.message,
            "Brivel couldn't start its engine.\n\n"
            "Quit and open Brivel again. If this keeps happening, copy the details and write to support.");
  // The OK button carries the copy action and the cancel button the quit, which is why the
  // decision table treats Role::Ok as a request to copy.
  EXPECT_EQ(spec.ok_label, "Copy details");
  EXPECT_EQ(spec.cancel_label, "Quit");
}

TEST(StartupFailure, CopiedText) {
  EXPECT_EQ(startup_failure_copied_text("S.", "B.", "line 1\nline 2"), "S.\nB.\n\nline 1\nline 2");
  // With empty details the text ends in the empty line.
  EXPECT_EQ(startup_failure_copied_text("S.", "B.", ""), "S.\nB.\n\n");
}

// One row of the decision table, shared by the pure check and the full task test so that both
// judge the same answers.
struct AnswerCase {
  const char* name;
  fw::MessageBoxAnswer answer;
  bool copies;
};

// Function-local static, so the rows are built once and both loops walk the same vector.
const std::vector<AnswerCase>& answer_cases() {
  static const std::vector<AnswerCase> cases = {
      {"Copy details pressed", {Role::Ok, "Copy details"}, true},
      {"OK role whatever its text", {Role::Ok, ""}, true},
      {"a custom result with the exact text", {Role::Cancel, "Copy details"}, true},
      {"text that is almost the same", {Role::Cancel, "Copy details "}, false},
      {"Quit pressed", {Role::Cancel, "Quit"}, false},
      {"closed from the title bar", {Role::Closed, ""}, false},
  };
  return cases;
}

// Copying is chosen by Role::Ok whatever its label, or by a label exactly equal to "Copy details";
// a trailing space, the Quit label or a title-bar close copies nothing.
TEST(StartupFailure, CopyDecisionTable) {
  for (const auto& c : answer_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wants_details_copied(c.answer), c.copies);
  }
}

// Each case needs a fresh HeadlessRun because the task ends the run it is shown in.
TEST(StartupFailure, TaskShowsTheDialogCopiesWhenAskedAndExitsWithOne) {
  for (const auto& c : answer_cases()) {
    SCOPED_TRACE(c.name);
    server_test::HeadlessRun run(server_test::supervision_builder());
    // Set before start, so the box is answered the moment it appears instead of staying open.
    run.backend().answer_message_boxes_with(c.answer);
    run.start();
    // Shared, so the fake copier, copied into the main-thread lambda, writes to the same vector
    // that the test reads after the exit.
    auto copied = std::make_shared<std::vector<std::string>>();
    ClipboardCopier fake = [copied](std::string_view text) { copied->emplace_back(text); };
    fw::AppHandle app = run.app();
    ASSERT_TRUE(app.run_on_main_thread([app, fake] {
      startup_failure_task(app, engine_failure("server never came up\nline 2"), fake);
    }));
    // wait_exit returns only after the dialog has been answered and the run has ended, so the box
    // and clipboard lists are complete when they are read below.
    EXPECT_EQ(run.wait_exit(), 1);
    auto boxes = run.backend().message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Brivel can't start");
    if (c.copies) {
      ASSERT_EQ(copied->size(), 1u);
      // The details from engine_failure follow the blank line verbatim, including their own inner
      // newline.
      EXPECT_EQ((*copied)[0],
                "Brivel couldn't start its engine.\n"
                "Quit and open Brivel again. If this keeps happening, copy the details and write to support.\n\n"
                "server never came up\nline 2");
    } else {
      EXPECT_TRUE(copied->empty());
    }
  }
}

// report_startup_failure is called from a plain std::thread; one box and exit code 1 show that it
// gets the dialog onto the main thread by itself.
TEST(StartupFailure, ReportPostsTheDialogFromAnyThread) {
  server_test::HeadlessRun run(server_test::supervision_builder());
  run.start();
  std::thread reporter([app = run.app()] { report_startup_failure(app, engine_failure("details")); });
  reporter.join();
  EXPECT_EQ(run.wait_exit(), 1);
  EXPECT_EQ(run.backend().message_boxes().size(), 1u);
}

TEST(StartupFailure, WhileTheDialogIsOpenNothingElseRunsAndTheExitEndsWhatWaited) {
  // Shared and atomic so that the menu hook, copied into the builder, can count picks that the
  // test reads afterwards.
  auto picks = std::make_shared<std::atomic<int>>(0);
  fw::Builder builder = server_test::supervision_builder();
  builder.on_menu_event([picks](fw::AppHandle&, const fw::MenuEvent&) { ++*picks; });
  server_test::HeadlessRun run(std::move(builder));
  // Each box stays open until answer_message_box, so the test can act while it is showing.
  run.backend().hold_message_boxes();
  run.start();
  fw::AppHandle app = run.app();
  report_startup_failure(app, engine_failure("first"));
  ASSERT_TRUE(run.backend().wait_until([&] { return run.backend().message_box_open(); }));

  // What arrives while the box is open: a task, a page call, a menu pick, a second failure.
  auto task_ran = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(app.run_on_main_thread([task_ran] { *task_ran = true; }));
  // fire_ipc hands back a future for the page's reply; because the call is never dispatched, that
  // future ends broken instead of holding a value.
  auto call = run.backend().fire_ipc("main", R"({"cmd":"close_guard_ready","callback":1,"error":2,"payload":{}})",
                                     "app://localhost/index.html", true);
  run.backend().fire_menu("any");
  report_startup_failure(app, engine_failure("second"));

  // Answering Quit ends the run with 1, and everything queued behind the dialog is dropped with
  // the loop.
  ASSERT_TRUE(run.backend().answer_message_box({Role::Cancel, "Quit"}));
  EXPECT_EQ(run.wait_exit(), 1);
  // The second failure, reported while the first box was open, produced no second box.
  EXPECT_EQ(run.backend().message_boxes().size(), 1u);
  EXPECT_FALSE(*task_ran);
  EXPECT_EQ(picks->load(), 0);
  // The page's call was never run, so never answered: its reply went with the ended loop.
  ASSERT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_THROW(call.get(), std::future_error);
}

TEST(StartupFailure, CopyDetailsCopiesOnceAnsweredAndThenExits) {
  server_test::HeadlessRun run(server_test::supervision_builder());
  run.backend().hold_message_boxes();
  run.start();
  auto copied = std::make_shared<std::vector<std::string>>();
  ClipboardCopier fake = [copied](std::string_view text) { copied->emplace_back(text); };
  fw::AppHandle app = run.app();
  ASSERT_TRUE(app.run_on_main_thread([app, fake] { startup_failure_task(app, engine_failure("why"), fake); }));
  ASSERT_TRUE(run.backend().wait_until([&] { return run.backend().message_box_open(); }));
  EXPECT_TRUE(run.backend().running());
  ASSERT_TRUE(run.backend().answer_message_box({Role::Ok, "Copy details"}));
  EXPECT_EQ(run.wait_exit(), 1);
  ASSERT_EQ(copied->size(), 1u);
  // Only the tail is checked: the details "why" follow the blank line that closes the summary and
  // body.
  EXPECT_TRUE(copied->front().ends_with("\n\nwhy"));
}

}  // namespace
}  // namespace brivel
