// Expanding a permission set into the permissions it names, following nested sets.
#pragma once

#include <string_view>
#include <vector>

#include "framework/acl/permission_manifest.hpp"
#include "framework/base/result.hpp"

namespace fw::acl {

struct ResolvedPermission {
  const PermissionManifest* manifest;  // the manifest the permission belongs to
  const Permission* permission;
};

// The permissions of the set `set_identifier` ("default" for a manifest's default set) of the
// manifest `manifest_name`, depth-first in member order. The pointers point into `manifests`.
// Fails on a member that names nothing, or on sets nested deeper than any sane table (a cycle).
// Pure function; safe from any thread.
fw::Result<std::vector<ResolvedPermission>> expand_permission_set(const Manifests& manifests,
                                                                  std::string_view manifest_name,
                                                                  std::string_view set_identifier);

}  // namespace fw::acl
