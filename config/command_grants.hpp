// The resolved command grants: which page, in which window, may call which command, and the
// runtime authority that applies them to every call.
#pragma once

#include "framework/acl/command_grant.hpp"
#include "framework/acl/runtime_authority.hpp"

namespace brivel::config {

// The grant table: 98 keys, 114 grants, every grant limited to the window "main".
// Pure function; safe from any thread.
fw::acl::CommandGrants build_command_grants();

// The authority made from the permission manifests and the grant table, with no denials and no
// scopes, and with the shell's own commands subject to the check like the framework's.
fw::acl::RuntimeAuthority build_runtime_authority();

}  // namespace brivel::config
