// The background update thread's timing and its reading of `Running`, with the waits
// injected: a fake sleeper keeps a clock of its own and records every wait.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "framework/runtime/runtime.hpp"
#include "src/updates/check_and_stage.hpp"
#include "src/updates/pending.hpp"
#include "src/updates/update_thread.hpp"
#include "unit/updates/update_app.hpp"

namespace brivel {
namespace {

using std::chrono::seconds;

// Runs the loop with a fake clock; `wanted_at(now)` says whether a server is wanted, and the
// loop is stopped once the clock passes `until`.
struct FakeRun {
  seconds now{0};
  std::vector<seconds> waits;
  std::vector<seconds> checks;  // the fake time of each check
  std::function<bool(seconds)> wanted_at = [](seconds) { return true; };

  void run(seconds until) {
    std::stop_source stop;
    UpdateLoop loop;
    loop.sleep = [&](seconds duration, std::stop_token token) {
      waits.push_back(duration);
      now += duration;
      if (now > until) stop.request_stop();
      return !token.stop_requested();
    };
    loop.wanted = [&] { return wanted_at(now); };
    loop.check = [&] {
      checks.push_back(now);
      now += seconds(90);  // a pass takes time; the next one counts from its end
    };
    run_update_loop(loop, stop.get_token());
  }
};

TEST(UpdateThread, FirstCheckAfterTwentySecondsThenSixHoursAfterEachPass) {
  FakeRun run;
  run.run(seconds(3 * 21600));
  ASSERT_GE(run.checks.size(), 3u);
  EXPECT_EQ(run.waits.at(0), seconds(20));
  EXPECT_EQ(run.checks.at(0), seconds(20));
  EXPECT_EQ(run.checks.at(1), seconds(20 + 90 + 21600));
  EXPECT_EQ(run.checks.at(2), seconds(20 + 2 * (90 + 21600)));
  for (size_t i = 1; i < run.waits.size(); ++i) EXPECT_EQ(run.waits[i], seconds(21600));
}

TEST(UpdateThread, NoCheckWhileNoServerIsWantedAndThePeriodStillPasses) {
  FakeRun run;
  // Not wanted at the first pass, wanted from the second one on.
  run.wanted_at = [](seconds now) { return now > seconds(20); };
  run.run(seconds(2 * 21600));
  ASSERT_GE(run.checks.size(), 1u);
  EXPECT_EQ(run.checks.at(0), seconds(20 + 21600));
  EXPECT_EQ(run.waits.at(0), seconds(20));
  EXPECT_EQ(run.waits.at(1), seconds(21600));
}

TEST(UpdateThread, AStopDuringTheFirstWaitMeansNoCheck) {
  FakeRun run;
  run.run(seconds(5));
  EXPECT_TRUE(run.checks.empty());
  EXPECT_EQ(run.waits, std::vector<seconds>{seconds(20)});
}

TEST(UpdateThread, TheRealWaitEndsWhenStopIsRequested) {
  std::latch waiting(1);
  bool finished_wait = true;
  std::jthread sleeper([&](std::stop_token stop) {
    waiting.count_down();
    finished_wait = sleep_unless_stopped(kUpdateCheckPeriod, stop);
  });
  waiting.wait();
  sleeper.request_stop();
  sleeper.join();  // returns only because the six-hour wait ended on the request
  EXPECT_FALSE(finished_wait);
  std::stop_source already;
  already.request_stop();
  EXPECT_FALSE(sleep_unless_stopped(kUpdateCheckPeriod, already.get_token()));
}

TEST(UpdateThread, AStopEndsTheWaitForACheckTheServerHoldsBack) {
  update_test::UpdateServer server;
  update_test::SigningKey key;
  // The answer is held until a second request comes, which never does: the check cannot end.
  server.route(update_test::kCheckPath, {{"status", 204}, {"gather", 2}});
  update_test::UpdateApp app(server, key);
  std::jthread pass([&](std::stop_token stop) { run_check_unless_stopped(app.app(), stop); });
  pass.request_stop();
  pass.join();  // returns although the check is still waiting for its answer
  EXPECT_FALSE(staged_version(app.pending()));
  // The server's end ends the held check; a second check waits for it (or, should it have
  // ended already, finds no server), so no check is still inside the HTTP client when the test
  // process exits and tears down the client's globals.
  server.stop();
  fw::AppHandle handle = app.app();
  auto second = handle.runtime().block_on([handle] { return check_and_stage_update(handle); });
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().starts_with("error sending request for url (")) << second.error();
}

TEST(UpdateThread, ACheckThatEndsEndsTheWait) {
  update_test::UpdateServer server;
  update_test::SigningKey key;
  server.status_route(update_test::kCheckPath, 204);
  update_test::UpdateApp app(server, key);
  std::jthread pass([&](std::stop_token stop) { run_check_unless_stopped(app.app(), stop); });
  pass.join();  // no stop requested: only the check's end lets this return
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace brivel
