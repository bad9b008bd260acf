// One resolved grant of one command: which pages, in which windows or webviews, may call it.
// Plain values; once built they are only read, so they are safe to share between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "framework/acl/glob_pattern.hpp"
#include "framework/acl/url_pattern.hpp"

namespace fw::acl {

// Where a call must come from: the application's own pages (served from the packaged assets),
// or remote pages whose URL a pattern matches.
class PageOrigin {
 public:
  static PageOrigin local() { return PageOrigin(Local{}); }
  static PageOrigin remote(UrlPattern pattern) { return PageOrigin(std::move(pattern)); }

  bool is_local() const { return std::holds_alternative<Local>(origin_); }
  // The pattern of a remote origin; null for the local one. Its source() is the pattern text.
  const UrlPattern* remote_pattern() const { return std::get_if<UrlPattern>(&origin_); }

  friend bool operator==(const PageOrigin&, const PageOrigin&) = default;

 private:
  struct Local {
    friend bool operator==(const Local&, const Local&) = default;
  };
  explicit PageOrigin(std::variant<Local, UrlPattern> origin) : origin_(std::move(origin)) {}

  std::variant<Local, UrlPattern> origin_;
};

struct CommandGrant {
  PageOrigin page_origin;
  std::vector<GlobPattern> window_patterns;
  std::vector<GlobPattern> webview_patterns;
  std::optional<std::uint64_t> scope_id;  // key into the command scopes; absent = no scope

  friend bool operator==(const CommandGrant&, const CommandGrant&) = default;
};

// Command key → its grants, keys in byte order. Looked up with the key exactly as sent.
using CommandGrants = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

}  // namespace fw::acl
