// The name of a command as pages send it and as grants are keyed: "plugin:<facility>|<command>"
// for a facility's command, the bare name for one of the application's own. This is the one
// place that reads or writes that form. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace fw::acl {

struct CommandKey {
  enum class Kind {
    Application,        // no facility prefix: the whole key is the application's command name
    Facility,           // "plugin:<facility>|<command>" with a bar after the prefix
    MalformedFacility,  // the facility prefix without a bar: names no command anywhere
  };
  Kind kind = Kind::Application;
  std::string_view facility;  // Facility only (may be empty, as sent)
  std::string_view command;   // Application: the whole key; Facility: the part after the bar
};

// Splits `key` without copying; the views point into `key`.
CommandKey parse_command_key(std::string_view key);

// True for every key with the facility prefix, well formed or not.
bool names_facility(std::string_view key);

// "plugin:<facility>|<command>".
std::string facility_command_key(std::string_view facility, std::string_view command);

}  // namespace fw::acl
