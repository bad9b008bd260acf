/*
 * Checks a page's raw command message against the size limit and decodes it into an IpcCall,
 * turning every malformed input into an error value instead of an exception. The router calls
 * check_ipc_size first, so decode_ipc_call never parses an oversized payload. The decoder works
 * from the outside in: depth, object shape, "cmd", then either "bytes" or "args".
 */
#include "framework/ipc/ipc_call.hpp"

#include "framework/base/base64.hpp"

namespace fw {

Status check_ipc_size(std::string_view payload) {
  if (payload.size() > kMaxIpcPayloadBytes) {
    // The limit is inclusive: a payload of exactly kMaxIpcPayloadBytes bytes passes, and one byte
    // more is refused.
    return fail("invalid IPC message: larger than " + std::to_string(kMaxIpcPayloadBytes) + " bytes");
  }
  return {};
}

Result<IpcCall> decode_ipc_call(std::string_view payload) {
  // The depth is checked while parsing, before any recursive code sees the value: a container
  // too deep is discarded at once (not built) and the whole message refused.
  bool too_deep = false;
  // With the limit at 512, the top-level object starts at depth 0 and the 512th level starts at
  // depth 511, so it passes. A 513th level starts at depth 512 and is refused.
  auto depth_check = [&too_deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    // `depth` counts the containers around the one that starts.
    if ((event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start) &&
        depth >= kMaxIpcNestingDepth) {
      too_deep = true;
      return false;
    }
    return true;
  };
  nlohmann::json message = nlohmann::json::parse(payload, depth_check, /*allow_exceptions=*/false);
  // With exceptions turned off, a syntax error yields a discarded value rather than a throw.
  if (message.is_discarded()) return fail("invalid IPC message: not valid JSON");
  if (too_deep) {
    return fail("invalid IPC message: nested deeper than " + std::to_string(kMaxIpcNestingDepth) + " levels");
  }
  if (!message.is_object()) return fail("invalid IPC message: expected an object");
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return fail("invalid IPC message: \"cmd\" must be a string");
  IpcCall call;
  call.command = cmd->get<std::string>();
  if (call.command.empty()) return fail("invalid IPC message: \"cmd\" is empty");
  auto args = message.find("args");
  // An "args" of null counts as absent, so {"cmd":"x","args":null,"bytes":"..."} is accepted as a
  // bytes call.
  bool has_args = args != message.end() && !args->is_null();
  if (auto bytes = message.find("bytes"); bytes != message.end()) {
    if (has_args) return fail("invalid IPC message: \"args\" and \"bytes\" together");
    if (!bytes->is_string()) return fail("invalid IPC message: \"bytes\" must be base64 text");
    auto decoded = decode_base64(bytes->get_ref<const std::string&>());
    if (!decoded) return fail("invalid IPC message: \"bytes\" must be base64 text");
    // A bytes call keeps the default empty object in `args`.
    call.bytes.emplace(decoded->begin(), decoded->end());
    return call;
  }
  if (has_args) {
    if (!args->is_object()) return fail("invalid IPC message: \"args\" must be an object");
    call.args = std::move(*args);
  }
  return call;
}

}  // namespace fw
