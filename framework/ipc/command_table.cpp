/*
 * Resolves a command key to a handler: facility keys find their facility by name, and other keys
 * go to the application handler.
 */
#include "framework/ipc/command_table.hpp"

#include "framework/acl/command_key.hpp"

namespace fw {

bool CommandTable::add_facility(std::string name, CommandHandler handler) {
  // emplace leaves an existing entry untouched, so the first handler under a name stays.
  return facilities_.emplace(std::move(name), std::move(handler)).second;
}

void CommandTable::set_application(CommandHandler handler) { application_ = std::move(handler); }

// An unknown facility, a malformed facility key or an unset application handler each yield a null
// handler.
CommandTable::Route CommandTable::find(std::string_view key) const {
  acl::CommandKey parsed = acl::parse_command_key(key);
  switch (parsed.kind) {
    case acl::CommandKey::Kind::Application:
      return {application_ ? &application_ : nullptr, parsed.command};
    case acl::CommandKey::Kind::Facility:
      if (auto it = facilities_.find(parsed.facility); it != facilities_.end()) return {&it->second, parsed.command};
      return {};
    case acl::CommandKey::Kind::MalformedFacility:
      return {};
  }
  return {};
}

}  // namespace fw
