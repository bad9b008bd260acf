// The async runtime: a pool of workers for tasks and a separate pool for blocking jobs
// (dialogs, file and network waits), so that a blocking job never starves the tasks.
// All methods are safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "framework/base/result.hpp"

namespace fw {

class Runtime {
 public:
  Runtime(std::size_t workers, std::size_t blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs a task on a worker. Nothing waits for it; an exception escaping it is reported on
  // standard error and swallowed, like a panicking detached task.
  void spawn(std::function<void()> task);

  // Runs `job` on the blocking pool, then `done` on a worker with its value, or with the
  // runtime's text for a job that ended in an exception:
  // "task {id} panicked with message {quoted}" or "task {id} panicked".
  template <class T>
  void spawn_blocking(std::function<T()> job, std::function<void(Result<T>)> done) {
    std::uint64_t id = next_task_id_.fetch_add(1);
    asio::post(blocking_, [this, id, job = std::move(job), done = std::move(done)]() mutable {
      Result<T> outcome = run_catching<T>(id, job);
      spawn([outcome = std::move(outcome), done = std::move(done)]() mutable { done(std::move(outcome)); });
    });
  }

  // Runs `fn` on a worker and waits for its value on the calling (plain) thread.
  template <class F>
  auto block_on(F fn) -> std::invoke_result_t<F> {
    using T = std::invoke_result_t<F>;
    std::packaged_task<T()> task(std::move(fn));
    auto future = task.get_future();
    asio::post(workers_, [&task] { task(); });
    return future.get();
  }

  // Text of the runtime for a job that ended in an exception.
  static std::string panic_text(std::uint64_t id, const std::exception_ptr& error);

 private:
  template <class T>
  static Result<T> run_catching(std::uint64_t id, std::function<T()>& job) {
    try {
      if constexpr (std::is_void_v<T>) {
        job();
        return {};
      } else {
        return job();
      }
    } catch (...) {
      return fail(panic_text(id, std::current_exception()));
    }
  }

  asio::thread_pool workers_;
  asio::thread_pool blocking_;
  std::atomic<std::uint64_t> next_task_id_{1};
};

}  // namespace fw
