#include "framework/runtime/runtime.hpp"

#include <nlohmann/json.hpp>

namespace fw {

bool RuntimeHandle::spawn(std::function<void()> task) const {
  std::lock_guard lock(link_->mutex);
  if (link_->runtime == nullptr) return false;
  link_->runtime->spawn(std::move(task));
  return true;
}

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads) : workers_(workers) {
  blocking_.emplace(blocking_threads);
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
  // Running blocking jobs finish and hand their answers to the workers, which still run;
  // destroying the pool then drops the queued jobs, and each answers as cancelled.
  blocking_->join();
  blocking_.reset();
  // Pending I/O would keep a graceful join waiting for as long as a child lives: stop instead.
  // Tasks still queued are destroyed unrun when the pool is (a blocking job's answer among
  // them then runs on this thread).
  workers_.stop();
  workers_.join();
}

bool Runtime::running_in_this_thread() {
  return workers_.get_executor().running_in_this_thread() ||
         (blocking_ && blocking_->get_executor().running_in_this_thread());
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
