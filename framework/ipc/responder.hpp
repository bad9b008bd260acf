// The answer to one page call. Safe from any thread; the first answer wins and later ones are
// ignored, so a command may answer from whichever thread finishes its work.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace fw {

class Responder {
 public:
  // Receives the one answer as JSON text. The owner of the bridge decides how it reaches
  // the page (the core carries it to the main thread, where the page's promise settles).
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

}  // namespace fw
