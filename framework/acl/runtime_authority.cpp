/*
 * Decides, for one call, which grants of a command apply. RuntimeAuthority only holds the tables
 * it was built with. check builds one CallMatcher for the call and runs it first over the
 * command's denials and then over its allowances, so a single matching denial refuses the call
 * whatever the allowances say. The matcher keeps the caller's parsed URL between grants, so both
 * passes share one parse.
 */
#include "framework/acl/runtime_authority.hpp"

#include <optional>

#include "framework/acl/command_key.hpp"
#include "framework/acl/parsed_url.hpp"

namespace fw::acl {
namespace {

// Matches grants against one call. The caller's URL is parsed at most once, and only when a
// remote grant asks for it.
class CallMatcher {
 public:
  CallMatcher(std::string_view window_label, std::string_view webview_label, const CallOrigin& origin)
      : window_label_(window_label), webview_label_(webview_label), origin_(origin) {}

  // The origin is tested before the labels, so a grant whose origin differs is rejected even when
  // a label pattern matches; after that, one matching label of either kind is enough.
  bool matches(const CommandGrant& grant) {
    if (!origin_matches(grant.page_origin)) return false;
    for (const GlobPattern& pattern : grant.webview_patterns) {
      if (pattern.matches(webview_label_)) return true;
    }
    for (const GlobPattern& pattern : grant.window_patterns) {
      if (pattern.matches(window_label_)) return true;
    }
    return false;
  }

 private:
  bool origin_matches(const PageOrigin& page_origin) {
    if (page_origin.is_local()) return origin_.kind == CallOrigin::Kind::Local;
    if (origin_.kind != CallOrigin::Kind::Remote) return false;
    // parse_attempted_ is kept apart from parsed_ so that a URL that fails to parse is remembered
    // as failed and not parsed again for each grant; every remote grant then fails to match.
    if (!parse_attempted_) {
      auto parsed = parse_url(origin_.url);
      parsed_ = parsed ? std::optional<ParsedUrl>(std::move(*parsed)) : std::nullopt;
      parse_attempted_ = true;
    }
    return parsed_ && page_origin.remote_pattern()->matches(*parsed_);
  }

  std::string_view window_label_;
  std::string_view webview_label_;
  const CallOrigin& origin_;
  bool parse_attempted_ = false;
  std::optional<ParsedUrl> parsed_;
};

// Every refusal carries this same text, so a caller cannot tell a matching denial from a missing
// or non-matching allowance.
fw::Result<std::vector<const CommandGrant*>> refuse(std::string_view key) {
  std::string text = "Command ";
  text += key;
  text += " not allowed by ACL";
  return fw::fail(std::move(text));
}

}  // namespace

RuntimeAuthority::RuntimeAuthority(Manifests manifests, CommandGrants allowed, CommandGrants denied,
                                   CommandScopes command_scopes, GlobalScopes global_scopes, bool app_commands_checked)
    : manifests_(std::move(manifests)),
      allowed_(std::move(allowed)),
      denied_(std::move(denied)),
      command_scopes_(std::move(command_scopes)),
      global_scopes_(std::move(global_scopes)),
      app_commands_checked_(app_commands_checked) {}

fw::Result<std::vector<const CommandGrant*>> RuntimeAuthority::check(std::string_view key,
                                                                     std::string_view window_label,
                                                                     std::string_view webview_label,
                                                                     const CallOrigin& origin) const {
  // With application commands unchecked, a key for which names_facility is false succeeds with an
  // empty list, and no grant table is consulted.
  if (!app_commands_checked_ && !names_facility(key)) return std::vector<const CommandGrant*>{};

  // One matcher serves both loops below, so the URL parse done for a denial is reused for the
  // allowances.
  CallMatcher matcher(window_label, webview_label, origin);
  if (auto denied = denied_.find(key); denied != denied_.end()) {
    for (const CommandGrant& grant : denied->second) {
      if (matcher.matches(grant)) return refuse(key);
    }
  }
  auto row = allowed_.find(key);
  if (row == allowed_.end()) return refuse(key);
  std::vector<const CommandGrant*> matching;
  for (const CommandGrant& grant : row->second) {
    if (matcher.matches(grant)) {
      // The vector reserves only once something matches, so a refused call allocates nothing; room
      // for the whole row bounds every later push_back.
      if (matching.empty()) matching.reserve(row->second.size());
      matching.push_back(&grant);
    }
  }
  if (matching.empty()) return refuse(key);
  return matching;
}

}  // namespace fw::acl
