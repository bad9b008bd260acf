// The argument supply's texts, as a page receives them when a command's keys do not fit.
#include <gtest/gtest.h>

#include "framework/ipc/argument_supply.hpp"

namespace fw::ipc {
namespace {

using nlohmann::json;

// Builds the expected error text: the key and command in backticks, then the reason, e.g.
// invalid("ready", "close_guard_ready", "r") gives "invalid args `ready` for command
// `close_guard_ready`: r".
std::string invalid(const std::string& key, const std::string& command, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

// Only a JSON boolean passes; an absent key and a null argument object share the "missing required
// key" reason, while a present key of another type, null included, carries the JSON library's
// type_error text.
TEST(ArgumentSupply, RequiredKeys) {
  struct Row {
    const char* name;
    json args;
    std::optional<bool> value;
    std::string error;
  } rows[] = {
      {"true", json{{"ready", true}}, true, ""},
      {"false", json{{"ready", false}}, false, ""},
      {"absent", json::object(), std::nullopt,
       invalid("ready", "close_guard_ready", "command close_guard_ready missing required key ready")},
      {"no argument object", json(nullptr), std::nullopt,
       invalid("ready", "close_guard_ready", "command close_guard_ready missing required key ready")},
      {"a string", json{{"ready", "true"}}, std::nullopt,
       invalid("ready", "close_guard_ready", "[json.exception.type_error.302] type must be boolean, but is string")},
      {"a number", json{{"ready", 1}}, std::nullopt,
       invalid("ready", "close_guard_ready", "[json.exception.type_error.302] type must be boolean, but is number")},
      {"null", json{{"ready", nullptr}}, std::nullopt,
       invalid("ready", "close_guard_ready", "[json.exception.type_error.302] type must be boolean, but is null")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto ready = ArgumentSupply("close_guard_ready", row.args).required<bool>("ready");
    // A set value means success is expected; on failure the error text is streamed so the trace
    // shows why.
    if (row.value) {
      ASSERT_TRUE(ready) << ready.error();
      EXPECT_EQ(*ready, *row.value);
    } else {
      ASSERT_FALSE(ready);
      EXPECT_EQ(ready.error(), row.error);
    }
  }
}

// Unlike required keys, a null value here counts as no value rather than a type error.
TEST(ArgumentSupply, OptionalKeysTakeAbsentAndNullAsNoValue) {
  struct Row {
    const char* name;
    json args;
    std::optional<std::string> value;
    std::string error;
  } rows[] = {
      {"absent", json::object(), std::nullopt, ""},
      {"null", json{{"current", nullptr}}, std::nullopt, ""},
      {"empty text", json{{"current", ""}}, std::string(), ""},
      {"text, unchanged", json{{"current", " /tmp/../x "}}, std::string(" /tmp/../x "), ""},
      {"a number", json{{"current", 5}}, std::nullopt,
       invalid("current", "choose_export_folder", "[json.exception.type_error.302] type must be string, but is number")},
      {"an object", json{{"current", json::object()}}, std::nullopt,
       invalid("current", "choose_export_folder", "[json.exception.type_error.302] type must be string, but is object")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto current = ArgumentSupply("choose_export_folder", row.args).optional<std::string>("current");
    // Errors are told apart by the error text, because an empty optional value is itself a success
    // here.
    if (!row.error.empty()) {
      ASSERT_FALSE(current);
      EXPECT_EQ(current.error(), row.error);
      continue;
    }
    ASSERT_TRUE(current) << current.error();
    // The expected value is an optional, so an absent or null key must yield a success holding
    // nullopt, and an empty string stays a value.
    EXPECT_EQ(*current, row.value);
  }
}

// With the bytes flag set, the key lookup fails even though the JSON object holds the key.
TEST(ArgumentSupply, ABytesPayloadHasNoKeysAtAll) {
  ArgumentSupply supply("close_guard_ready", json{{"ready", true}}, /*bytes_payload=*/true);
  auto ready = supply.required<bool>("ready");
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error(), invalid("ready", "close_guard_ready",
                                   "command close_guard_ready expected a value for key ready but the IPC call used a "
                                   "bytes payload"));
  // The optional key is absent here, yet a bytes payload still gives an error rather than no
  // value.
  auto current = ArgumentSupply("choose_export_folder", json::object(), true).optional<std::string>("current");
  ASSERT_FALSE(current);
  EXPECT_EQ(current.error(), invalid("current", "choose_export_folder",
                                     "command choose_export_folder expected a value for key current but the IPC call "
                                     "used a bytes payload"));
}

// Quotes, backslashes, a newline, U+2028, a script tag and a backtick must appear verbatim in the
// error, neither escaped nor cut.
TEST(ArgumentSupply, HostileNamesComeBackIntact) {
  const std::string command = "a\"b\\c\nd\u2028</script>";
  auto value = ArgumentSupply(command, json::object()).required<bool>("k`\"");
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error(), invalid("k`\"", command, "command " + command + " missing required key k`\""));
}

}  // namespace
}  // namespace fw::ipc
