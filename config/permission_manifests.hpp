// The shell's permission manifests: its own commands, the "core" bundle of default sets, one
// manifest per built-in facility, and the child-process and update facilities.
#pragma once

#include "framework/acl/permission_manifest.hpp"

namespace brivel::config {

// The 13 manifests, compiled in. Pure function; safe from any thread.
fw::acl::Manifests build_permission_manifests();

}  // namespace brivel::config
