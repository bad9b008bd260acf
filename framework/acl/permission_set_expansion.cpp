/*
 * Flattens a permission set into the permissions it grants, depth-first in member order, following
 * set references within and across manifests. Each result holds pointers into `manifests`, so that
 * map must outlive the result and stay unchanged while the result is used.
 */
#include "framework/acl/permission_set_expansion.hpp"

#include <string>

namespace fw::acl {
namespace {

// Top-level sets start at depth 0, so at most 17 levels of sets are walked. A set that contains
// itself, directly or through others, ends in this error instead of recursing without end.
constexpr int kMaxNesting = 16;

const PermissionSet* find_set(const PermissionManifest& manifest, std::string_view identifier) {
  if (identifier == "default") return manifest.default_set ? &*manifest.default_set : nullptr;
  auto it = manifest.sets.find(identifier);
  return it == manifest.sets.end() ? nullptr : &it->second;
}

fw::Status expand_into(const Manifests& manifests, const PermissionManifest& manifest, const PermissionSet& set,
                       int depth, std::vector<ResolvedPermission>& out) {
  if (depth > kMaxNesting) return fw::fail("permission sets nested too deeply at \"" + manifest.name + "\"");
  for (const std::string& member : set.members) {
    std::string_view member_view = member;
    // A member with a colon always names a set, split at its last colon: "core:path:default" is
    // set "default" of manifest "core:path".
    if (std::size_t colon = member_view.rfind(':'); colon != std::string_view::npos) {
      auto other = manifests.find(member_view.substr(0, colon));
      const PermissionSet* nested = other == manifests.end() ? nullptr : find_set(other->second, member_view.substr(colon + 1));
      if (!nested) return fw::fail("unknown permission set \"" + member + "\"");
      if (auto status = expand_into(manifests, other->second, *nested, depth + 1, out); !status) return status;
      continue;
    }
    // Permissions are looked up before local sets, so a permission takes precedence over a set
    // with the same identifier.
    if (auto it = manifest.permissions.find(member_view); it != manifest.permissions.end()) {
      // Duplicates are kept: a permission reached through two sets appears twice in the output.
      out.push_back({&manifest, &it->second});
      continue;
    }
    const PermissionSet* nested = find_set(manifest, member_view);
    if (!nested) return fw::fail("unknown permission \"" + member + "\" in \"" + manifest.name + "\"");
    if (auto status = expand_into(manifests, manifest, *nested, depth + 1, out); !status) return status;
  }
  return {};
}

}  // namespace

fw::Result<std::vector<ResolvedPermission>> expand_permission_set(const Manifests& manifests,
                                                                  std::string_view manifest_name,
                                                                  std::string_view set_identifier) {
  auto manifest = manifests.find(manifest_name);
  if (manifest == manifests.end()) return fw::fail("unknown manifest \"" + std::string(manifest_name) + "\"");
  const PermissionSet* set = find_set(manifest->second, set_identifier);
  if (!set) {
    return fw::fail("manifest \"" + std::string(manifest_name) + "\" has no set \"" + std::string(set_identifier) + "\"");
  }
  std::vector<ResolvedPermission> out;
  if (auto status = expand_into(manifests, manifest->second, *set, 0, out); !status) return fw::fail(status.error());
  return out;
}

}  // namespace fw::acl
