// The command check: decides, before any handler runs, whether a page may call a command.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/acl/command_grant.hpp"
#include "framework/acl/permission_manifest.hpp"
#include "framework/base/result.hpp"

namespace fw::acl {

// Where the calling page comes from. Local: a page served from the framework's packaged-asset
// scheme. Remote: any other page, with its URL.
struct CallOrigin {
  enum class Kind { Local, Remote } kind = Kind::Local;
  std::string url;  // Remote only

  static CallOrigin local() { return {Kind::Local, {}}; }
  static CallOrigin remote(std::string url) { return {Kind::Remote, std::move(url)}; }
};

// The scope values resolved for a command or a whole manifest.
struct ResolvedScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;

  friend bool operator==(const ResolvedScope&, const ResolvedScope&) = default;
};
using CommandScopes = std::map<std::uint64_t, ResolvedScope>;               // by CommandGrant::scope_id
using GlobalScopes = std::map<std::string, ResolvedScope, std::less<>>;     // by manifest name

// Immutable after construction; safe to use from any thread.
class RuntimeAuthority {
 public:
  // `app_commands_checked`: whether the application's own commands (keys without the "plugin:"
  // prefix) go through the check; when false they pass unchecked, with no grants.
  RuntimeAuthority(Manifests manifests, CommandGrants allowed, CommandGrants denied, CommandScopes command_scopes,
                   GlobalScopes global_scopes, bool app_commands_checked);

  // The grants under `key` that match the call; refused with "Command {key} not allowed by ACL"
  // when a matching denial exists, the key has no grants, or none of them matches.
  // A grant matches when its page origin matches the call's and one of its webview patterns
  // matches `webview_label` or one of its window patterns matches `window_label`.
  fw::Result<std::vector<const CommandGrant*>> check(std::string_view key, std::string_view window_label,
                                                     std::string_view webview_label, const CallOrigin& origin) const;

  const Manifests& manifests() const { return manifests_; }
  const CommandGrants& allowed_commands() const { return allowed_; }
  const CommandGrants& denied_commands() const { return denied_; }
  const CommandScopes& command_scopes() const { return command_scopes_; }
  const GlobalScopes& global_scopes() const { return global_scopes_; }
  bool app_commands_checked() const { return app_commands_checked_; }

 private:
  Manifests manifests_;
  CommandGrants allowed_;
  CommandGrants denied_;
  CommandScopes command_scopes_;
  GlobalScopes global_scopes_;
  bool app_commands_checked_;
};

}  // namespace fw::acl
