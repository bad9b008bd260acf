// The async runtime: blocking jobs report their outcome, a failing job its panic text.
#include <future>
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

}  // namespace
}  // namespace fw
