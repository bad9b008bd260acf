// The async runtime: blocking jobs report their outcome exactly once (a failing job its panic
// text, a dropped one its cancellation), tasks that fail end the process, shutdown never hangs.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/steady_timer.hpp>
#include <regex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "framework/runtime/runtime.hpp"

namespace fw {
namespace {

template <class T>
Result<T> run_blocking(Runtime& runtime, std::function<T()> job) {
  std::promise<Result<T>> outcome;
  runtime.spawn_blocking<T>(std::move(job), [&](Result<T> result) { outcome.set_value(std::move(result)); });
  return outcome.get_future().get();
}

TEST(Runtime, BlockingJobsAnswerWithTheirValueOnAWorker) {
  Runtime runtime(2, 2);
  auto result = run_blocking<int>(runtime, [] { return 42; });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 42);
}

TEST(Runtime, AJobThatThrowsIsReportedAsAPanic) {
  Runtime runtime(2, 2);
  auto with_text = run_blocking<int>(runtime, []() -> int { throw std::runtime_error("picker \"broke\""); });
  ASSERT_FALSE(with_text.has_value());
  EXPECT_TRUE(std::regex_match(with_text.error(), std::regex(R"(task \d+ panicked with message "picker \\"broke\\"")")))
      << with_text.error();
  auto without_text = run_blocking<int>(runtime, []() -> int { throw 7; });
  ASSERT_FALSE(without_text.has_value());
  EXPECT_TRUE(std::regex_match(without_text.error(), std::regex(R"(task \d+ panicked)"))) << without_text.error();
}

TEST(Runtime, ABlockedJobDoesNotHoldUpTasks) {
  Runtime runtime(1, 1);
  std::promise<void> release;
  auto released = release.get_future().share();
  runtime.spawn_blocking<int>([released] { released.wait(); return 0; }, [](Result<int>) {});
  std::promise<void> task_ran;
  runtime.spawn([&] { task_ran.set_value(); });
  EXPECT_EQ(task_ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  release.set_value();
}

TEST(Runtime, BlockOnRunsOnAWorkerAndHandsBackTheValue) {
  Runtime runtime(2, 1);
  auto caller = std::this_thread::get_id();
  auto worker = runtime.block_on([] { return std::this_thread::get_id(); });
  EXPECT_NE(worker, caller);
}

TEST(Runtime, BlockingJobsQueuedAtShutdownAreAnsweredOnceAsCancelled) {
  std::vector<std::string> answers;
  std::mutex answers_mutex;
  auto answer = [&](Result<int> result) {
    std::lock_guard lock(answers_mutex);
    answers.push_back(result ? "value " + std::to_string(*result) : result.error());
  };
  std::promise<void> started;
  {
    Runtime runtime(1, 1);
    // The running job waits until shutdown has begun (its handle refuses: from then on no
    // queued job starts) and only then gives the runtime two more, which stay queued.
    runtime.spawn_blocking<int>(
        [&started, &runtime, &answer, handle = runtime.handle()] {
          started.set_value();
          while (handle.spawn([] {})) std::this_thread::yield();
          for (int i = 0; i < 2; ++i) runtime.spawn_blocking<int>([] { return 2; }, answer);
          return 1;
        },
        answer);
    started.get_future().wait();
  }
  // The running job finishes and is answered with its value; each queued one exactly once.
  ASSERT_EQ(answers.size(), 3u);
  std::size_t values = 0;
  std::size_t cancelled = 0;
  for (const auto& answer : answers) {
    if (answer == "value 1") ++values;
    if (std::regex_match(answer, std::regex(R"(task \d+ was cancelled)"))) ++cancelled;
  }
  EXPECT_EQ(values, 1u) << answers[0];
  EXPECT_EQ(cancelled, 2u);
}

// Blocking jobs that wait for one another's release: on a pool that made a job wait for a free
// thread, the jobs past its size would never start and the release would never come.
TEST(Runtime, BlockingJobsNeverWaitForAFreeThread) {
  constexpr int kJobs = 20;
  Runtime runtime(2, 8);
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool released = false;
  int answered = 0;
  for (int i = 0; i < kJobs; ++i) {
    runtime.spawn_blocking<int>(
        [&, i] {
          std::unique_lock lock(mutex);
          ++started;
          changed.notify_all();
          changed.wait(lock, [&] { return released; });
          return i;
        },
        [&](Result<int> result) {
          std::lock_guard lock(mutex);
          if (result) ++answered;
          changed.notify_all();
        });
  }
  std::unique_lock lock(mutex);
  bool all_started = changed.wait_for(lock, std::chrono::seconds(60), [&] { return started == kJobs; });
  EXPECT_TRUE(all_started) << started << " of " << kJobs << " jobs started";
  EXPECT_GE(runtime.blocking_thread_count(), static_cast<std::size_t>(kJobs));
  released = true;
  changed.notify_all();
  EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return answered == kJobs; }));
}

// The threads made for a burst of jobs end once idle, down to the floor, and the pool grows
// again for the next burst.
TEST(Runtime, BlockingThreadsBeyondTheFloorEndOnceIdle) {
  Runtime runtime(1, 2, std::chrono::milliseconds(50));
  EXPECT_EQ(runtime.blocking_thread_count(), 2u);
  auto until = [&](auto condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  };
  for (int burst = 0; burst < 2; ++burst) {
    SCOPED_TRACE(burst);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> running{0};
    std::atomic<int> answered{0};
    for (int i = 0; i < 6; ++i) {
      runtime.spawn_blocking<int>(
          [&running, released] {
            ++running;
            released.wait();
            return 0;
          },
          [&answered](Result<int>) { ++answered; });
    }
    EXPECT_TRUE(until([&] { return running.load() == 6; }));
    EXPECT_GE(runtime.blocking_thread_count(), 6u);
    release.set_value();
    EXPECT_TRUE(until([&] { return answered.load() == 6; }));
    EXPECT_TRUE(until([&] { return runtime.blocking_thread_count() == 2u; })) << runtime.blocking_thread_count();
  }
}

TEST(Runtime, CancellationTextNamesTheJob) { EXPECT_EQ(Runtime::cancelled_text(12), "task 12 was cancelled"); }

TEST(Runtime, BlockingJobsOfARuntimeWithoutABlockingPoolAreCancelledAtShutdown) {
  std::optional<Result<int>> answer;
  int answers = 0;
  {
    Runtime runtime(1, 0);
    runtime.spawn_blocking<int>([] { return 3; }, [&](Result<int> result) {
      answer = std::move(result);
      ++answers;
    });
  }
  EXPECT_EQ(answers, 1);
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->has_value());
  EXPECT_TRUE(std::regex_match(answer->error(), std::regex(R"(task \d+ was cancelled)"))) << answer->error();
}

TEST(Runtime, AHandleRefusesTasksOnceTheRuntimeHasShutDown) {
  std::optional<RuntimeHandle> handle;
  {
    Runtime runtime(1, 0);
    handle = runtime.handle();
    std::promise<void> ran;
    EXPECT_TRUE(handle->spawn([&] { ran.set_value(); }));
    ran.get_future().wait();
  }
  bool ran_late = false;
  EXPECT_FALSE(handle->spawn([&] { ran_late = true; }));
  EXPECT_FALSE(ran_late);
}

TEST(Runtime, ShutdownDoesNotWaitForPendingIo) {
  // A timer far in the future stands for a pipe that a child never closes. As the I/O objects of
  // the runtime's users do, the pending wait owns its timer: an I/O object must not outlive the
  // runtime whose executor it was made on, and dropping the wait at shutdown frees both.
  auto runtime = std::make_unique<Runtime>(1, 0);
  auto forever = std::make_shared<asio::steady_timer>(runtime->executor(), std::chrono::hours(24));
  std::weak_ptr<asio::steady_timer> watched = forever;
  forever->async_wait([forever](const std::error_code&) {});
  forever.reset();
  ASSERT_FALSE(watched.expired());
  runtime.reset();  // returns; the pending wait is dropped
  EXPECT_TRUE(watched.expired());
}

using RuntimeDeathTest = testing::Test;

TEST_F(RuntimeDeathTest, AnExceptionEscapingASpawnedTaskIsFatal) {
  EXPECT_EXIT(
      {
        Runtime runtime(1, 0);
        runtime.spawn([] { throw std::runtime_error("watcher \"broke\""); });
        std::promise<void>().get_future().wait();  // the task ends the process
      },
      testing::ExitedWithCode(kFatalExitCode), R"(task [0-9]+ panicked with message "watcher \\"broke\\"")");
}

}  // namespace
}  // namespace fw
