// Decoding a page's raw command message into a call, before anything else looks at it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/base/result.hpp"

namespace fw {

// Larger messages are refused unparsed: nothing a page legitimately sends comes close, and a
// multi-megabyte JSON parse on the main thread would freeze the window.
inline constexpr std::size_t kMaxIpcPayloadBytes = 4 * 1024 * 1024;

struct IpcCall {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
};

// Accepts {"cmd": "<non-empty string>", "args": {...}} ("args" may be absent or null).
Result<IpcCall> decode_ipc_call(std::string_view payload);

}  // namespace fw
