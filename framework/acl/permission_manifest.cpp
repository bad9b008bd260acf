/*
 * Derives the rule-based permission identifiers and builds a facility manifest from command names:
 * one allow- and one deny- permission per command, plus an optional default set.
 */
#include "framework/acl/permission_manifest.hpp"

#include <algorithm>

namespace fw::acl {
namespace {

std::string rule_identifier(std::string_view prefix, std::string_view command) {
  std::string identifier(prefix);
  identifier.reserve(prefix.size() + command.size());
  // Only underscores change: "emit_to" becomes "allow-emit-to", while every other character,
  // hyphens and upper case included, is copied unchanged.
  for (char c : command) identifier.push_back(c == '_' ? '-' : c);
  return identifier;
}

}  // namespace

std::string allow_identifier(std::string_view command) { return rule_identifier("allow-", command); }
std::string deny_identifier(std::string_view command) { return rule_identifier("deny-", command); }

PermissionManifest make_facility_manifest(std::string name, std::vector<std::string> commands,
                                          std::optional<std::vector<std::string>> default_members) {
  PermissionManifest manifest;
  manifest.name = std::move(name);
  if (default_members) {
    // The default set is stored apart from `sets`, which stays empty here.
    manifest.default_set = PermissionSet{"default", "", std::move(*default_members)};
  }

  // All "allow-" permissions first, then all "deny-" ones, each group by identifier.
  std::vector<Permission> allows, denies;
  for (const std::string& command : commands) {
    Permission allow;
    allow.identifier = allow_identifier(command);
    allow.allowed_commands = {command};
    allows.push_back(std::move(allow));
    Permission deny;
    deny.identifier = deny_identifier(command);
    deny.denied_commands = {command};
    denies.push_back(std::move(deny));
  }
  auto by_identifier = [](const Permission& a, const Permission& b) { return a.identifier < b.identifier; };
  std::sort(allows.begin(), allows.end(), by_identifier);
  std::sort(denies.begin(), denies.end(), by_identifier);
  for (auto* group : {&allows, &denies}) {
    for (Permission& permission : *group) {
      std::string key = permission.identifier;
      // emplace keeps the first entry for each identifier, so a command listed twice, or two names
      // differing only in '_' versus '-', yields one allow- and one deny- permission.
      manifest.permissions.emplace(std::move(key), std::move(permission));
    }
  }
  return manifest;
}

}  // namespace fw::acl
