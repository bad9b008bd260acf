#include "framework/runtime/runtime.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

namespace fw {

namespace detail {
namespace {

// The pool whose thread this is, if any.
thread_local const BlockingPool* current_pool = nullptr;

}  // namespace

BlockingPool::BlockingPool(std::size_t floor, std::chrono::milliseconds idle_limit)
    : floor_(floor), idle_limit_(idle_limit) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < floor_; ++i) {
    if (!add_thread()) fatal("cannot start the runtime's blocking threads");
  }
}

BlockingPool::~BlockingPool() {
  stop();
  join();
  drop_queued();
}

bool BlockingPool::add_thread() {
  try {
    auto self = threads_.emplace(threads_.end());
    try {
      // The new thread waits for mutex_, held here, before it looks at its own entry.
      *self = std::thread([this, self] { thread_main(self); });
    } catch (...) {
      threads_.erase(self);
      throw;
    }
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void BlockingPool::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(job));
  if (stopped_) return;
  // Each queued job needs a thread of its own: an idle one (woken here) or a new one. When the
  // system refuses a thread, the job waits for the first thread that comes free.
  if (queue_.size() > idle_) (void)add_thread();
  wake_.notify_one();
}

void BlockingPool::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  wake_.notify_all();
}

void BlockingPool::join() {
  std::list<std::thread> threads;
  std::thread retired;
  {
    std::lock_guard lock(mutex_);
    // Stopped: no thread retires any more, so none of these entries is touched again.
    threads.swap(threads_);
    retired.swap(retired_);
  }
  for (auto& thread : threads) thread.join();
  if (retired.joinable()) retired.join();
}

void BlockingPool::drop_queued() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(queue_);
  }
  // Destroying a job answers it as cancelled, which may post again: never under the lock.
  while (!dropped.empty()) dropped.pop_front();
}

bool BlockingPool::running_in_this_thread() const { return current_pool == this; }

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void BlockingPool::thread_main(std::list<std::thread>::iterator self) {
  current_pool = this;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopped_) return;
    if (!queue_.empty()) {
      std::function<void()> job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // its captures go before the lock is taken again
      lock.lock();
      continue;
    }
    ++idle_;
    bool woken = wake_.wait_for(lock, idle_limit_, [this] { return stopped_ || !queue_.empty(); });
    --idle_;
    if (woken || stopped_ || threads_.size() <= floor_) continue;
    // Idle for the whole limit, beyond the floor: this thread ends. It joins the one that ended
    // before it and leaves itself to be joined by the next (or by join()).
    std::thread previous = std::exchange(retired_, std::move(*self));
    threads_.erase(self);
    lock.unlock();
    if (previous.joinable()) previous.join();
    return;
  }
}

}  // namespace detail

bool RuntimeHandle::spawn(std::function<void()> task) const {
  std::lock_guard lock(link_->mutex);
  if (link_->runtime == nullptr) return false;
  link_->runtime->spawn(std::move(task));
  return true;
}

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads, std::chrono::milliseconds idle_limit)
    : workers_(workers), blocking_(std::make_unique<detail::BlockingPool>(blocking_threads, idle_limit)) {
  // Without blocking threads the pool only keeps the jobs, to answer them as cancelled.
  if (blocking_threads == 0) blocking_->stop();
  std::lock_guard lock(link_->mutex);
  link_->runtime = this;
}

Runtime::~Runtime() {
  // A thread cannot join itself: the pool would be freed under the task still running on it.
  if (running_in_this_thread()) fatal("a runtime was ended on one of its own threads");
  // The blocking pool starts no queued job from here on; only then do handles refuse, so that a
  // refusal also tells that every job still queued will be answered as cancelled.
  blocking_->stop();
  {
    std::lock_guard lock(link_->mutex);
    link_->runtime = nullptr;
  }
  // Running blocking jobs finish and hand their answers to the workers, which still run; then
  // the queued jobs are dropped, and each answers as cancelled.
  blocking_->join();
  blocking_->drop_queued();
  // Pending I/O would keep a graceful join waiting for as long as a child lives: stop instead.
  // Tasks still queued are destroyed unrun when the pool is (a blocking job's answer among
  // them then runs on this thread).
  workers_.stop();
  workers_.join();
}

bool Runtime::running_in_this_thread() {
  return workers_.get_executor().running_in_this_thread() || blocking_->running_in_this_thread();
}

void Runtime::spawn(std::function<void()> task) {
  std::uint64_t id = next_task_id_.fetch_add(1);
  asio::post(workers_, [id, task = std::move(task)] {
    try {
      task();
    } catch (...) {
      fw::fatal(panic_text(id, std::current_exception()));
    }
  });
}

std::string Runtime::panic_text(std::uint64_t id, const std::exception_ptr& error) {
  std::string prefix = "task " + std::to_string(id) + " panicked";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return prefix + " with message " +
           nlohmann::json(std::string(e.what())).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (...) {
    return prefix;
  }
}

std::string Runtime::cancelled_text(std::uint64_t id) { return "task " + std::to_string(id) + " was cancelled"; }

}  // namespace fw
