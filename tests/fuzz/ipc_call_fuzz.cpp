// The page's command message: the fuzzed bytes are the payload. Decoding never throws and
// agrees with a small reference built on the parsed JSON (structure rules, a strict base64
// reader, the nesting limit); what decodes re-encodes to the same call; a call carries named
// arguments or bytes, never both. The command table routes the key as the key's form says.
// The argument supply of the shell's five commands, as their handlers ask for it, yields the
// typed value the JSON holds or the page's error text. The raw bytes are also read as base64
// text and checked against the reference reader.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/base/base64.hpp"
#include "framework/ipc/argument_supply.hpp"
#include "framework/ipc/command_table.hpp"
#include "framework/ipc/ipc_call.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

using nlohmann::json;

// ---- Reference base64 (standard alphabet, padding required, unused bits zero) ----

int digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::optional<std::string> reference_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t at = 0; at < text.size(); at += 4) {
    bool last = at + 4 == text.size();
    std::size_t pad = 0;
    if (last && text[at + 3] == '=') pad = text[at + 2] == '=' ? 2 : 1;
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      int d = i < 4 - pad ? digit(text[at + i]) : 0;
      if (d < 0) return std::nullopt;
      group = group << 6 | static_cast<std::uint32_t>(d);
    }
    // The bits below the last whole byte must be zero, or two texts would name one value.
    if ((pad == 1 && (group & 0xFF) != 0) || (pad == 2 && (group & 0xFFFF) != 0)) return std::nullopt;
    out.push_back(static_cast<char>(group >> 16));
    if (pad < 2) out.push_back(static_cast<char>(group >> 8 & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(group & 0xFF));
  }
  return out;
}

std::string encode_base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    std::size_t n = std::min<std::size_t>(3, bytes.size() - at);
    std::uint32_t group = static_cast<std::uint32_t>(bytes[at]) << 16;
    if (n > 1) group |= static_cast<std::uint32_t>(bytes[at + 1]) << 8;
    if (n > 2) group |= bytes[at + 2];
    for (std::size_t i = 0; i < 4; ++i) out.push_back(i <= n ? kAlphabet[group >> (18 - 6 * i) & 0x3F] : '=');
  }
  return out;
}

// ---- Reference decoding ----

// The deepest container nesting of `value` (a scalar is 0), without recursion.
int depth_of(const json& value) {
  int deepest = 0;
  std::vector<std::pair<const json*, int>> todo{{&value, 0}};
  while (!todo.empty()) {
    auto [node, depth] = todo.back();
    todo.pop_back();
    if (!node->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const json& child : *node) todo.emplace_back(&child, depth + 1);
  }
  return deepest;
}

struct Expected {
  std::string error;  // empty: decoded
  fw::IpcCall call;
};

Expected reference_decode(std::string_view payload) {
  auto refuse = [](std::string why) { return Expected{"invalid IPC message: " + why, {}}; };
  json message = json::parse(payload, nullptr, false);
  if (message.is_discarded()) return refuse("not valid JSON");
  if (depth_of(message) > fw::kMaxIpcNestingDepth) {
    return refuse("nested deeper than " + std::to_string(fw::kMaxIpcNestingDepth) + " levels");
  }
  if (!message.is_object()) return refuse("expected an object");
  if (!message.contains("cmd") || !message["cmd"].is_string()) return refuse("\"cmd\" must be a string");
  Expected expected;
  expected.call.command = message["cmd"].get<std::string>();
  if (expected.call.command.empty()) return refuse("\"cmd\" is empty");
  bool args = message.contains("args") && !message["args"].is_null();
  if (message.contains("bytes")) {
    if (args) return refuse("\"args\" and \"bytes\" together");
    if (!message["bytes"].is_string()) return refuse("\"bytes\" must be base64 text");
    auto bytes = reference_base64(message["bytes"].get<std::string>());
    if (!bytes) return refuse("\"bytes\" must be base64 text");
    expected.call.bytes.emplace(bytes->begin(), bytes->end());
    return expected;
  }
  if (args) {
    if (!message["args"].is_object()) return refuse("\"args\" must be an object");
    expected.call.args = message["args"];
  }
  return expected;
}

void check_same_call(const fw::IpcCall& a, const fw::IpcCall& b) {
  FUZZ_CHECK(a.command == b.command);
  FUZZ_CHECK(a.args == b.args);
  FUZZ_CHECK(a.bytes == b.bytes);
}

// ---- The shell's five commands and the keys their handlers ask for ----

enum class Ask { RequiredBool, OptionalText };

struct Key {
  const char* name;
  Ask ask;
};

struct ShellCommand {
  const char* name;
  std::vector<Key> keys;
};

const std::vector<ShellCommand>& shell_commands() {
  static const std::vector<ShellCommand> commands = {
      {"choose_export_folder", {{"current", Ask::OptionalText}}},
      {"close_after_save", {}},
      {"close_guard_ready", {{"ready", Ask::RequiredBool}}},
      {"update_check", {}},
      {"update_restart", {}},
  };
  return commands;
}

void check_supply(const ShellCommand& command, const fw::IpcCall& call) {
  fw::ipc::ArgumentSupply supply(command.name, call.args, call.bytes.has_value());
  for (const Key& key : command.keys) {
    const std::string prefix = std::string("invalid args `") + key.name + "` for command `" + command.name + "`: ";
    const json* value = call.args.contains(key.name) ? &call.args.at(key.name) : nullptr;
    const char* wanted = key.ask == Ask::RequiredBool ? "boolean" : "string";
    std::string wrong_type;
    if (value != nullptr) {
      wrong_type = prefix + "[json.exception.type_error.302] type must be " + wanted + ", but is " + value->type_name();
    }
    std::string error;  // what the reference expects, empty for a value
    if (call.bytes) {
      error = prefix + "command " + command.name + " expected a value for key " + key.name +
              " but the IPC call used a bytes payload";
    }
    if (key.ask == Ask::RequiredBool) {
      auto got = supply.required<bool>(key.name);
      if (error.empty() && value == nullptr) {
        error = prefix + "command " + command.name + " missing required key " + key.name;
      }
      if (error.empty() && !value->is_boolean()) error = wrong_type;
      if (error.empty()) {
        FUZZ_CHECK(got.has_value());
        FUZZ_CHECK(*got == value->get<bool>());
      } else {
        FUZZ_CHECK(!got.has_value());
        FUZZ_CHECK(got.error() == error);
      }
    } else {
      auto got = supply.optional<std::string>(key.name);
      if (error.empty() && value != nullptr && !value->is_null() && !value->is_string()) error = wrong_type;
      if (error.empty()) {
        FUZZ_CHECK(got.has_value());
        if (value == nullptr || value->is_null()) {
          FUZZ_CHECK(!got->has_value());
        } else {
          FUZZ_CHECK(got->has_value() && **got == value->get<std::string>());
        }
      } else {
        FUZZ_CHECK(!got.has_value());
        FUZZ_CHECK(got.error() == error);
      }
    }
  }
}

// The table as the framework fills it: one facility and the application's handler.
void check_route(const std::string& key) {
  static const fw::CommandTable table = [] {
    fw::CommandTable t;
    t.add_facility("updater", [](std::string, fw::CommandCall) { return true; });
    t.set_application([](std::string, fw::CommandCall) { return true; });
    return t;
  }();
  static const fw::CommandHandler* application = table.find("close_after_save").handler;
  static const fw::CommandHandler* facility = table.find("plugin:updater|check").handler;
  FUZZ_CHECK(application != nullptr && facility != nullptr && application != facility);
  fw::CommandTable::Route route = table.find(key);
  const std::string prefix = "plugin:";
  if (key.compare(0, prefix.size(), prefix) != 0) {
    FUZZ_CHECK(route.handler == application && route.name == key);
    return;
  }
  std::size_t bar = key.find('|', prefix.size());
  if (bar != std::string::npos && key.substr(prefix.size(), bar - prefix.size()) == "updater") {
    FUZZ_CHECK(route.handler == facility && route.name == std::string_view(key).substr(bar + 1));
  } else {
    FUZZ_CHECK(route.handler == nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view payload(reinterpret_cast<const char*>(data), size);

  // The raw bytes as base64 text.
  auto base64 = fw::decode_base64(payload);
  auto reference64 = reference_base64(payload);
  FUZZ_CHECK(base64.has_value() == reference64.has_value());
  if (base64) {
    FUZZ_CHECK(*base64 == *reference64);
    FUZZ_CHECK(encode_base64(std::vector<std::uint8_t>(base64->begin(), base64->end())) == payload);
  }

  FUZZ_CHECK(fw::check_ipc_size(payload));
  fw::Result<fw::IpcCall> decoded = fw::fail("not run");
  try {
    decoded = fw::decode_ipc_call(payload);
  } catch (...) {
    FUZZ_CHECK(!"decode_ipc_call threw");
  }
  Expected expected = reference_decode(payload);
  if (!decoded) {
    FUZZ_CHECK(decoded.error() == expected.error);
    return 0;
  }
  FUZZ_CHECK(expected.error.empty());
  const fw::IpcCall& call = *decoded;
  check_same_call(call, expected.call);
  FUZZ_CHECK(!call.command.empty());
  FUZZ_CHECK(call.args.is_object());
  FUZZ_CHECK(!call.bytes || call.args.empty());

  // Re-encoded the way a page would send it, the call decodes to itself.
  json again{{"cmd", call.command}};
  if (call.bytes) {
    again["bytes"] = encode_base64(*call.bytes);
  } else {
    again["args"] = call.args;
  }
  auto redecoded = fw::decode_ipc_call(again.dump());
  FUZZ_CHECK(redecoded.has_value());
  check_same_call(*redecoded, call);

  check_route(call.command);
  for (const ShellCommand& command : shell_commands()) check_supply(command, call);
  return 0;
}
