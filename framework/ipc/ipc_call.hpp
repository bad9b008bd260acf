// The page's command message, before anything else looks at it: its size limit and its
// decoding into a call. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/base/result.hpp"

namespace fw {

// Larger messages are refused unparsed: nothing a page legitimately sends comes close, and a
// multi-megabyte JSON parse on the main thread would freeze the window.
inline constexpr std::size_t kMaxIpcPayloadBytes = 4 * 1024 * 1024;

// Deeper messages are refused: the JSON library parses without recursion, but copies, prints
// and compares values recursively, so a payload of a few megabytes of nested brackets would
// overflow the stack of whatever handles the call's arguments. The top-level object is level 1.
inline constexpr int kMaxIpcNestingDepth = 512;

struct IpcCall {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  std::optional<std::vector<std::uint8_t>> bytes;  // the raw payload, when the page sent bytes
};

// Refuses a message over the size limit.
Status check_ipc_size(std::string_view payload);

// Accepts {"cmd": "<non-empty string>", "args": {...}} ("args" may be absent or null), or
// {"cmd": "<non-empty string>", "bytes": "<base64>"} for a raw-bytes payload. Containers nested
// deeper than kMaxIpcNestingDepth are refused.
Result<IpcCall> decode_ipc_call(std::string_view payload);

}  // namespace fw
