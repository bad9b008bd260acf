/*
 * Reads and writes command keys: a key with the "plugin:" prefix is split at its first '|' into
 * facility and command, and any other key is an application command as a whole.
 */
#include "framework/acl/command_key.hpp"

namespace fw::acl {
namespace {

constexpr std::string_view kFacilityPrefix = "plugin:";
constexpr char kSeparator = '|';

}  // namespace

bool names_facility(std::string_view key) { return key.starts_with(kFacilityPrefix); }

CommandKey parse_command_key(std::string_view key) {
  if (!names_facility(key)) return {CommandKey::Kind::Application, {}, key};
  std::string_view rest = key.substr(kFacilityPrefix.size());
  auto bar = rest.find(kSeparator);
  if (bar == std::string_view::npos) return {CommandKey::Kind::MalformedFacility, {}, {}};
  // Splits at the first bar: "plugin:core:window|set_title" gives "core:window" and "set_title",
  // and any later bar stays in the command.
  return {CommandKey::Kind::Facility, rest.substr(0, bar), rest.substr(bar + 1)};
}

std::string facility_command_key(std::string_view facility, std::string_view command) {
  std::string key;
  key.reserve(kFacilityPrefix.size() + facility.size() + 1 + command.size());
  key += kFacilityPrefix;
  key += facility;
  key += kSeparator;
  key += command;
  return key;
}

}  // namespace fw::acl
