// The shell's owned threads: started by name, stopped and joined by their owner, never left
// running behind the application's exit.
#include "src/threads.hpp"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>

#include <gtest/gtest.h>

#include "framework/core/app.hpp"
#include "framework/headless/headless_backend.hpp"

namespace brivel {
namespace {

using namespace std::chrono_literals;

// Blocks until its stop token is asked to stop (no time-out: only the owner can end it).
void wait_for_stop(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any asked;
  std::unique_lock lock(mutex);
  asked.wait(lock, stop, [] { return false; });
}

TEST(OwnedThreads, StopAllAsksEveryThreadToStopAndJoinsThem) {
  OwnedThreads owner;
  std::atomic<int> ended{0};
  std::latch started(3);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(owner.start("waiter", [&](std::stop_token stop) {
      started.count_down();
      wait_for_stop(stop);
      ended.fetch_add(1);
    }));
  }
  started.wait();
  EXPECT_EQ(owner.held(), 3u);
  owner.stop_all();
  // Joined: every body has returned by the time stop_all does.
  EXPECT_EQ(ended.load(), 3);
  EXPECT_EQ(owner.held(), 0u);
}

TEST(OwnedThreads, NothingStartsOnceStopped) {
  OwnedThreads owner;
  owner.stop_all();
  std::atomic<bool> ran{false};
  EXPECT_FALSE(owner.start("late", [&](std::stop_token) { ran = true; }));
  EXPECT_FALSE(ran.load());
  EXPECT_EQ(owner.held(), 0u);
}

TEST(OwnedThreads, AThreadCarriesItsNameCutToTheKernelsLimit) {
  OwnedThreads owner;
  std::promise<std::string> seen;
  ASSERT_TRUE(owner.start("a-rather-long-thread-name", [&](std::stop_token) {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen.set_value(name);
  }));
  EXPECT_EQ(seen.get_future().get(), "a-rather-long-t");
  owner.stop_all();
}

TEST(OwnedThreads, FinishedThreadsDoNotPileUp) {
  // A long session starts a launch and a restart thread per server stop; the finished ones
  // are joined as new ones start, so the owner holds about as many as are alive.
  OwnedThreads owner;
  constexpr int kRuns = 20;
  for (int i = 0; i < kRuns; ++i) {
    std::latch done(1);
    ASSERT_TRUE(owner.start("short", [&](std::stop_token) { done.count_down(); }));
    done.wait();
  }
  EXPECT_LT(owner.held(), static_cast<std::size_t>(kRuns));
  owner.stop_all();
  EXPECT_EQ(owner.held(), 0u);
}

TEST(OwnedThreads, AnOwnedThreadMayStartAnother) {
  OwnedThreads owner;
  std::latch inner_started(1);
  std::atomic<bool> inner_stopped{false};
  ASSERT_TRUE(owner.start("outer", [&](std::stop_token) {
    EXPECT_TRUE(owner.start("inner", [&](std::stop_token stop) {
      inner_started.count_down();
      wait_for_stop(stop);
      inner_stopped = true;
    }));
  }));
  inner_started.wait();
  owner.stop_all();
  EXPECT_TRUE(inner_stopped.load());
}

TEST(OwnedThreadsDeathTest, AnExceptionLeavingAThreadEndsTheProcessWith101) {
  EXPECT_EXIT(
      {
        OwnedThreads owner;
        owner.start("thrower", [](std::stop_token) { throw std::runtime_error("lost the plot"); });
        owner.stop_all();
        std::exit(0);
      },
      testing::ExitedWithCode(101), "thread thrower failed: lost the plot");
}

TEST(OwnedThreads, SpawnOwnedUsesTheApplicationsOwner) {
  fw::Builder builder;
  builder.manage<OwnedThreads>();
  auto built = builder.build(fw::Context{}, std::make_unique<fw::headless::HeadlessBackend>());
  ASSERT_TRUE(built.has_value());
  fw::AppHandle app = (*built)->handle();
  std::latch started(1);
  std::atomic<bool> stopped{false};
  spawn_owned(app, "worker", [&](std::stop_token stop) {
    started.count_down();
    wait_for_stop(stop);
    stopped = true;
  });
  started.wait();
  EXPECT_EQ(app.state<OwnedThreads>().held(), 1u);
  stop_owned_threads(app);
  EXPECT_TRUE(stopped.load());
}

}  // namespace
}  // namespace brivel
