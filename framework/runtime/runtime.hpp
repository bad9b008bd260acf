// The async runtime: a pool of workers for tasks and I/O, and a separate pool for blocking
// jobs (dialogs, file and network waits), so that a blocking job never starves the tasks.
// All methods are safe from any thread.
//
// The blocking pool never makes a job wait for another: a job starts at once on an idle
// blocking thread or on a new one (a folder picker may stay open for minutes, and any number
// may be open). It keeps its floor of threads; a thread beyond the floor ends once it has been
// idle for a short while, so the threads of closed pickers go away.
//
// Failures: a task that nobody awaits (spawn) and lets an exception out ends the process
// through the fatal path; a blocking job that somebody awaits reports its failure to them
// instead, with one of the runtime's texts ("task {id} panicked with message {quoted}",
// "task {id} panicked", "task {id} was cancelled").
//
// Shutdown (the destructor): the blocking pool starts no more queued jobs, then handles stop
// taking tasks (so a refusal means that no queued job will start), blocking jobs already
// running finish and are answered, the threads stop and are joined; tasks still queued are
// dropped unrun, and every blocking job still queued is answered as cancelled. A job is queued
// only for the moment before a thread takes it, or when it is given to the runtime after its
// shutdown has begun, or when no thread can be made for it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "framework/base/fatal.hpp"
#include "framework/base/result.hpp"

namespace fw {

class Runtime;

namespace detail {

// What a RuntimeHandle points at: the runtime while it takes tasks, null from its shutdown on.
struct RuntimeLink {
  std::mutex mutex;
  Runtime* runtime = nullptr;
};

// Calls a blocking job's `done` exactly once: with the job's outcome, or, when the job is
// dropped before it has one, with the cancellation text. Whoever lets go of it last without
// having answered answers (at shutdown, the thread that ends the runtime).
template <class T>
class JobCompletion {
 public:
  JobCompletion(std::uint64_t id, std::function<void(Result<T>)> done) : id_(id), done_(std::move(done)) {}
  JobCompletion(const JobCompletion&) = delete;
  JobCompletion& operator=(const JobCompletion&) = delete;
  ~JobCompletion();

  void set_outcome(Result<T> outcome) { outcome_.emplace(std::move(outcome)); }
  // Answers with the outcome (a worker runs this as a task).
  void answer();

 private:
  std::uint64_t id_;
  std::function<void(Result<T>)> done_;
  std::optional<Result<T>> outcome_;
  bool answered_ = false;
};

// The pool for blocking jobs: grows on demand, shrinks to its floor when idle. See the top of
// this file for the contract.
class BlockingPool {
 public:
  BlockingPool(std::size_t floor, std::chrono::milliseconds idle_limit);
  // Ends the pool as stop() and join() do, then drops the jobs still queued.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Starts `job` on an idle thread or a new one; queues it once the pool has stopped (it is
  // then dropped, unrun, by drop_queued or the destructor).
  void post(std::function<void()> job);
  // No queued job starts from here on; running jobs finish.
  void stop();
  // Waits for every thread to end. After stop(); not on one of the pool's threads.
  void join();
  // Destroys the jobs still queued, unrun, on the calling thread.
  void drop_queued();
  bool running_in_this_thread() const;
  // Threads alive now, busy or idle.
  std::size_t thread_count() const;

 private:
  void thread_main(std::list<std::thread>::iterator self);
  // With mutex_ held: one more thread, or false when the system refuses one.
  bool add_thread();

  const std::size_t floor_;
  const std::chrono::milliseconds idle_limit_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::list<std::thread> threads_;
  // The last thread that ended for being idle: it cannot join itself, so the next one to end
  // (or join()) joins it, and no ended thread is ever left unjoined.
  std::thread retired_;
  std::size_t idle_ = 0;
  bool stopped_ = false;
};

}  // namespace detail

// A reference to a runtime that may outlive it: spawning through it after the runtime has
// begun to shut down is refused instead of touching a runtime that is gone. Copy freely.
class RuntimeHandle {
 public:
  // Runs `task` as Runtime::spawn does; false, with `task` dropped unrun, once the runtime
  // has begun to shut down.
  bool spawn(std::function<void()> task) const;

 private:
  friend class Runtime;
  explicit RuntimeHandle(std::shared_ptr<detail::RuntimeLink> link) : link_(std::move(link)) {}
  std::shared_ptr<detail::RuntimeLink> link_;
};

class Runtime {
 public:
  // The blocking pool keeps `blocking_threads` threads and grows beyond them while jobs need
  // it; a thread beyond that floor ends after `idle_limit` without a job. `blocking_threads`
  // may be 0 for a runtime that only runs tasks and I/O: it has no blocking pool, and blocking
  // jobs given to it are answered as cancelled when it shuts down.
  static constexpr std::chrono::milliseconds kBlockingIdleLimit{5000};
  Runtime(std::size_t workers, std::size_t blocking_threads,
          std::chrono::milliseconds idle_limit = kBlockingIdleLimit);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs a task on a worker. Nothing waits for it: an exception escaping it is a fatal
  // error ("task {id} panicked ..."), as nobody could handle it.
  void spawn(std::function<void()> task);

  // Runs `job` on the blocking pool, then `done` exactly once, as a task on a worker, with
  // the job's value, or with "task {id} panicked with message {quoted}" / "task {id}
  // panicked" for a job that threw, or "task {id} was cancelled" for a job that the runtime
  // dropped before it ran (at shutdown; `done` then runs on the thread that ends the runtime).
  template <class T>
  void spawn_blocking(std::function<T()> job, std::function<void(Result<T>)> done) {
    std::uint64_t id = next_task_id_.fetch_add(1);
    auto completion = std::make_shared<detail::JobCompletion<T>>(id, std::move(done));
    blocking_->post([this, id, job = std::move(job), completion]() mutable {
      completion->set_outcome(run_catching<T>(id, job));
      spawn([completion] { completion->answer(); });
    });
  }

  // Runs `fn` on a worker and waits for its value on the calling (plain) thread. A call that
  // the runtime drops at shutdown throws std::future_error (broken promise) here.
  template <class F>
  auto block_on(F fn) -> std::invoke_result_t<F> {
    using T = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(fn));
    auto future = task->get_future();
    asio::post(workers_, [task] { (*task)(); });
    return future.get();
  }

  // Whether the calling thread is one of this runtime's (a worker or a blocking thread). The
  // runtime must not be ended on one of them: ending it joins them all.
  bool running_in_this_thread();

  // Blocking threads alive now, busy or idle.
  std::size_t blocking_thread_count() const { return blocking_->thread_count(); }

  // A handle that refuses tasks once this runtime shuts down.
  RuntimeHandle handle() const { return RuntimeHandle(link_); }

  // The workers' executor, for I/O objects (descriptors, timers) whose handlers run on the
  // workers. Their pending operations are dropped, unrun, at shutdown.
  asio::thread_pool::executor_type executor() { return workers_.get_executor(); }

  // Texts of the runtime for a job that ended in an exception, or that it dropped.
  static std::string panic_text(std::uint64_t id, const std::exception_ptr& error);
  static std::string cancelled_text(std::uint64_t id);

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

  std::shared_ptr<detail::RuntimeLink> link_ = std::make_shared<detail::RuntimeLink>();
  asio::thread_pool workers_;
  // Ended before the workers at shutdown, so that its running jobs are still answered on them.
  // Never null while the runtime lives: without blocking threads it only queues.
  std::unique_ptr<detail::BlockingPool> blocking_;
  std::atomic<std::uint64_t> next_task_id_{1};
};

namespace detail {

template <class T>
JobCompletion<T>::~JobCompletion() {
  if (answered_) return;
  answered_ = true;
  Result<T> outcome = outcome_ ? std::move(*outcome_) : Result<T>(fail(Runtime::cancelled_text(id_)));
  // Not on a worker now, but the same rule as for a task: nobody could handle what escapes.
  try {
    done_(std::move(outcome));
  } catch (...) {
    fatal(Runtime::panic_text(id_, std::current_exception()));
  }
}

template <class T>
void JobCompletion<T>::answer() {
  if (answered_) return;
  answered_ = true;
  done_(std::move(*outcome_));
}

}  // namespace detail

}  // namespace fw
