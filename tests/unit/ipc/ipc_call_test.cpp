// Decoding of the page's command message: how deep its values may nest. The JSON library
// parses without recursion but copies, prints and compares recursively, so what it accepts
// here must stay shallow enough for any later step that handles the arguments.
#include "framework/ipc/ipc_call.hpp"

#include <gtest/gtest.h>

#include <string>

#include "framework/ipc/argument_supply.hpp"

namespace fw {
namespace {

// A call whose argument "deep" holds `arrays` nested arrays around `inner`; the message
// object and "args" are two more levels.
std::string nested_call(std::size_t arrays, const std::string& inner = "") {
  return R"({"cmd":"close_guard_ready","args":{"deep":)" + std::string(arrays, '[') + inner +
         std::string(arrays, ']') + "}}";
}

const std::string kTooDeep = "invalid IPC message: nested deeper than 512 levels";

// 510 nested {"a": ...} objects, to sit at the limit inside the message and "args".
std::string nested_objects(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += R"({"a":)";
  return text + "1" + std::string(static_cast<std::size_t>(levels), '}');
}

TEST(IpcCall, NestingUpToTheLimitIsAcceptedAndDeeperIsRefused) {
  const std::string not_json = "invalid IPC message: not valid JSON";
  struct Row {
    const char* name;
    std::string payload;
    std::string error;  // empty: accepted
  } rows[] = {
      {"arrays to the limit", nested_call(kMaxIpcNestingDepth - 2), ""},
      {"objects to the limit", R"({"cmd":"c","args":{"deep":)" + nested_objects(kMaxIpcNestingDepth - 2) + "}}", ""},
      {"arrays one level more", nested_call(kMaxIpcNestingDepth - 1), kTooDeep},
      {"an object one level more", nested_call(kMaxIpcNestingDepth - 2, R"({"x":1})"), kTooDeep},
      {"brackets in a text are not nesting", nested_call(1, "\"" + std::string(100000, '[') + "\""), ""},
      {"a whole payload of brackets", nested_call((kMaxIpcPayloadBytes - 64) / 2), kTooDeep},
      {"deep and never closed", R"({"cmd":"c","args":{"deep":)" + std::string(kMaxIpcPayloadBytes - 64, '['),
       not_json},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(check_ipc_size(row.payload));
    auto call = decode_ipc_call(row.payload);
    if (!row.error.empty()) {
      ASSERT_FALSE(call);
      EXPECT_EQ(call.error(), row.error);
      continue;
    }
    ASSERT_TRUE(call) << call.error();
    // What a command does with its arguments: copy them, print them, compare them.
    ipc::ArgumentSupply arguments(call->command, call->args);
    nlohmann::json copy = call->args;
    EXPECT_EQ(copy, call->args);
    EXPECT_EQ(nlohmann::json::parse(copy.dump()), call->args);
    EXPECT_FALSE(arguments.required<bool>("deep"));
  }
}

TEST(IpcCall, TheDepthLimitHoldsForBytesPayloadsToo) {
  std::string payload = R"({"cmd":"c","bytes":"","x":)" + std::string(600, '[') + std::string(600, ']') + "}";
  auto call = decode_ipc_call(payload);
  ASSERT_FALSE(call);
  EXPECT_EQ(call.error(), kTooDeep);
}

}  // namespace
}  // namespace fw
