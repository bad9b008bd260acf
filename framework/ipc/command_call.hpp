// One page call that passed the access check, as the IPC router hands it to the handler of
// its command. The record is plain data; its responder is safe from any thread, so a
// handler may keep the call (or just the responder) and answer later from elsewhere.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/ipc/responder.hpp"

namespace fw {

struct CommandCall {
  std::string command;  // the key exactly as the page sent it
  // The page sends either named arguments (a JSON object) or raw bytes (an ArrayBuffer or a
  // typed array). With bytes, `args` is an empty object and `bytes` holds them.
  nlohmann::json args = nlohmann::json::object();
  std::optional<std::vector<std::uint8_t>> bytes;
  std::string window_label;
  std::string webview_label;
  std::shared_ptr<Responder> responder;
  std::uint64_t document = 0;  // the calling document (IpcMessage::document)

  bool has_bytes_payload() const { return bytes.has_value(); }
  void resolve(const nlohmann::json& value) const { responder->resolve(value); }
  void reject(const nlohmann::json& error) const { responder->reject(error); }
};

}  // namespace fw
