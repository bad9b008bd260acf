#include "config/command_grants.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/permission_manifests.hpp"
#include "framework/acl/command_key.hpp"
#include "framework/acl/permission_set_expansion.hpp"
#include "framework/base/fatal.hpp"

namespace brivel::config {
namespace {

using fw::acl::CommandGrant;
using fw::acl::CommandGrants;
using fw::acl::GlobPattern;
using fw::acl::PageOrigin;
using fw::acl::UrlPattern;

// The inputs are constants: a failure here is a fault in this file, not in the environment.
[[noreturn]] void fatal(const std::string& message) { fw::fatal("command grants: " + message); }

template <class T>
T must(fw::Result<T> result) {
  if (!result) fatal(result.error());
  return std::move(*result);
}

// The shell's own commands.
constexpr std::array<std::string_view, 5> kShellCommands = {
    "choose_export_folder", "close_after_save", "close_guard_ready", "update_check", "update_restart"};

// The window commands that the server's pages need for their own title bar.
constexpr std::string_view kWindowFacility = "window";
constexpr std::array<std::string_view, 2> kServerWindowCommands = {"start_dragging", "internal_toggle_maximize"};

// The server's pages: http from the loopback host, any port.
constexpr std::array<std::string_view, 2> kServerOrigins = {"http://localhost:*", "http://127.0.0.1:*"};

CommandGrant grant_in_main(PageOrigin origin) {
  return CommandGrant{std::move(origin), {must(GlobPattern::compile("main"))}, {}, std::nullopt};
}

// "core:window" → "window": the facility name in a command key.
std::string facility_key(std::string_view manifest_name, std::string_view command) {
  if (manifest_name.starts_with("core:")) manifest_name.remove_prefix(5);
  return fw::acl::facility_command_key(manifest_name, command);
}

}  // namespace

CommandGrants build_command_grants() {
  CommandGrants grants;
  auto add = [&](std::string_view key, PageOrigin origin) {
    grants[std::string(key)].push_back(grant_in_main(std::move(origin)));
  };

  // The shell's own pages get every command that the "core" default set reaches, and
  // start_dragging; the server's pages get the shell's commands and the two title-bar commands.
  // Rows list their grants in the order the two declarations resolve: the default sets first,
  // then the server-reachable commands, then the extra start_dragging of the first declaration.
  const fw::acl::Manifests manifests = build_permission_manifests();
  for (const auto& resolved : must(fw::acl::expand_permission_set(manifests, "core", "default"))) {
    if (!resolved.permission->denied_commands.empty()) fatal("a default set denies a command");
    for (const std::string& command : resolved.permission->allowed_commands) {
      add(facility_key(resolved.manifest->name, command), PageOrigin::local());
    }
  }
  auto add_for_all_pages = [&](std::string_view key) {
    add(key, PageOrigin::local());
    for (std::string_view pattern : kServerOrigins) add(key, PageOrigin::remote(must(UrlPattern::compile(pattern))));
  };
  for (std::string_view command : kShellCommands) add_for_all_pages(command);
  for (std::string_view command : kServerWindowCommands) {
    add_for_all_pages(fw::acl::facility_command_key(kWindowFacility, command));
  }
  add(fw::acl::facility_command_key(kWindowFacility, "start_dragging"), PageOrigin::local());
  return grants;
}

fw::acl::RuntimeAuthority build_runtime_authority() {
  return fw::acl::RuntimeAuthority(build_permission_manifests(), build_command_grants(), {}, {}, {},
                                   /*app_commands_checked=*/true);
}

}  // namespace brivel::config
