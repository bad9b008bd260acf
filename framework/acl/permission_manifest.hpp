// The permission model: for one group of commands (an application's own commands, or one
// facility's), the permissions that exist for them and the default set the group offers.
// All records are plain values that own their texts; once built they are only read, so they
// are safe to share between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace fw::acl {

// A platform to which a permission can be limited.
enum class Target : std::uint8_t { MacOS, Windows, Linux, Android, IOS };

// One named grant or refusal of commands.
struct Permission {
  std::uint64_t version = 0;  // 0 = absent
  std::string identifier;     // unique within its manifest
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<nlohmann::json>> allowed_scope;
  std::optional<std::vector<nlohmann::json>> denied_scope;
  std::optional<std::vector<Target>> platforms;  // absent = every platform

  friend bool operator==(const Permission&, const Permission&) = default;
};

// A named bundle of permissions. A member is a permission or set identifier of the same
// manifest ("allow-listen"), or "<manifest>:<set>" naming a set of another ("core:path:default").
struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;  // order matters

  friend bool operator==(const PermissionSet&, const PermissionSet&) = default;
};

struct PermissionManifest {
  std::string name;
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission, std::less<>> permissions;  // key = identifier, byte order
  std::map<std::string, PermissionSet, std::less<>> sets;
  std::optional<nlohmann::json> scope_schema;

  friend bool operator==(const PermissionManifest&, const PermissionManifest&) = default;
};

// Manifests by name, in byte order of the name.
using Manifests = std::map<std::string, PermissionManifest, std::less<>>;

// The identifiers that the permission rule gives a command: "allow-" / "deny-" followed by the
// command name with every "_" written "-" (`emit_to` → "allow-emit-to").
std::string allow_identifier(std::string_view command);
std::string deny_identifier(std::string_view command);

// Builds a manifest by the permission rule: for each command an "allow-" permission allowing
// only it and a "deny-" permission denying only it, nothing else set. `default_members`, when
// given, becomes the default set "default" with an empty description, members in the order given.
PermissionManifest make_facility_manifest(std::string name, std::vector<std::string> commands,
                                          std::optional<std::vector<std::string>> default_members);

}  // namespace fw::acl
