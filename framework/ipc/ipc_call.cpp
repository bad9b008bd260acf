#include "framework/ipc/ipc_call.hpp"

namespace fw {

Result<IpcCall> decode_ipc_call(std::string_view payload) {
  if (payload.size() > kMaxIpcPayloadBytes) {
    return fail("invalid IPC message: larger than " + std::to_string(kMaxIpcPayloadBytes) + " bytes");
  }
  nlohmann::json message = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) return fail("invalid IPC message: not valid JSON");
  if (!message.is_object()) return fail("invalid IPC message: expected an object");
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return fail("invalid IPC message: \"cmd\" must be a string");
  IpcCall call;
  call.command = cmd->get<std::string>();
  if (call.command.empty()) return fail("invalid IPC message: \"cmd\" is empty");
  if (auto args = message.find("args"); args != message.end() && !args->is_null()) {
    if (!args->is_object()) return fail("invalid IPC message: \"args\" must be an object");
    call.args = std::move(*args);
  }
  return call;
}

}  // namespace fw
