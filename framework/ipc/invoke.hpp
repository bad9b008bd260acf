// A command call from a page, as the framework hands it to a command's handler.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/core/app_handle.hpp"

namespace fw {

// Answers one page call exactly once; later answers are ignored. Safe from any thread:
// the answer is carried to the main thread, where the page's promise settles.
class Responder {
 public:
  using Deliver = std::function<void(bool ok, std::string json)>;
  explicit Responder(Deliver deliver) : deliver_(std::move(deliver)) {}

  void resolve(const nlohmann::json& value) { answer(true, value); }
  void reject(const nlohmann::json& error) { answer(false, error); }
  bool answered() const { return answered_.load(); }

 private:
  void answer(bool ok, const nlohmann::json& value) {
    if (answered_.exchange(true)) return;
    // Replacement keeps invalid UTF-8 from a body from turning into an exception here.
    deliver_(ok, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }

  Deliver deliver_;
  std::atomic<bool> answered_{false};
};

struct InvokeRequest {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  std::string window_label;
  std::string webview_label;
  AppHandle app;
  std::shared_ptr<Responder> responder;

  void resolve(const nlohmann::json& value) const { responder->resolve(value); }
  void reject(const nlohmann::json& error) const { responder->reject(error); }
};

}  // namespace fw
