#include "framework/runtime/runtime.hpp"

#include "framework/base/diagnostics.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace fw {

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : workers_(workers), blocking_(blocking_threads) {}

Runtime::~Runtime() {
  workers_.join();
  blocking_.join();
}

void Runtime::spawn(std::function<void()> task) {
  std::uint64_t id = next_task_id_.fetch_add(1);
  asio::post(workers_, [id, task = std::move(task)] {
    try {
      task();
    } catch (...) {
      fw::diagnostics::line(panic_text(id, std::current_exception()));
    }
  });
}

std::string Runtime::panic_text(std::uint64_t id, const std::exception_ptr& error) {
  std::string prefix = "task " + std::to_string(id) + " panicked";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return prefix + " with message " + nlohmann::json(std::string(e.what())).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (...) {
    return prefix;
  }
}

}  // namespace fw
