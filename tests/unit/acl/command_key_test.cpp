#include "framework/acl/command_key.hpp"

#include <gtest/gtest.h>

#include <string>

namespace fw::acl {
namespace {

TEST(CommandKeyTest, SplitsKeysIntoFacilityAndCommand) {
  using Kind = CommandKey::Kind;
  struct Case {
    std::string key;
    Kind kind;
    const char* facility;
    const char* command;
  };
  const Case cases[] = {
      {"close_guard_ready", Kind::Application, "", "close_guard_ready"},
      {"", Kind::Application, "", ""},
      {"Plugin:window|start_dragging", Kind::Application, "", "Plugin:window|start_dragging"},
      {" plugin:window|start_dragging", Kind::Application, "", " plugin:window|start_dragging"},
      {"close_guard_ready|", Kind::Application, "", "close_guard_ready|"},
      {"plugin:window|start_dragging", Kind::Facility, "window", "start_dragging"},
      {"plugin:window|", Kind::Facility, "window", ""},
      {"plugin:|start_dragging", Kind::Facility, "", "start_dragging"},
      {"plugin:a|b|c", Kind::Facility, "a", "b|c"},
      {"plugin:", Kind::MalformedFacility, "", ""},
      {"plugin:window", Kind::MalformedFacility, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    CommandKey key = parse_command_key(c.key);
    EXPECT_EQ(key.kind, c.kind);
    EXPECT_EQ(key.facility, c.facility);
    EXPECT_EQ(key.command, c.command);
    EXPECT_EQ(names_facility(c.key), c.kind != Kind::Application);
  }
}

TEST(CommandKeyTest, FormatsWhatItParses) {
  EXPECT_EQ(facility_command_key("window", "start_dragging"), "plugin:window|start_dragging");
  for (const auto& [facility, command] : {std::pair<std::string, std::string>{"window", "internal_toggle_maximize"},
                                          {"updater", "check"},
                                          {"", ""}}) {
    std::string key = facility_command_key(facility, command);
    CommandKey parsed = parse_command_key(key);
    EXPECT_EQ(parsed.kind, CommandKey::Kind::Facility);
    EXPECT_EQ(parsed.facility, facility);
    EXPECT_EQ(parsed.command, command);
  }
}

}  // namespace
}  // namespace fw::acl
