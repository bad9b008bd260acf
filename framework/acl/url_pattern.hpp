// A remote-page pattern in the constructor-string syntax of the URL Pattern standard, as far as
// the grant table needs it: "http://127.0.0.1:*" (a scheme, a host as written, any port).
//
// What compiles: a special network scheme (http, https, ws, wss, ftp), "//", a literal host
// (a name, an IPv4 address in any form the URL standard accepts, or a bracketed IPv6 address),
// an optional port that is "*" (any port, also none) or a number (none at all means the scheme's
// default port), and an optional path that is "/" or "/*". A pattern that names no path, or
// names "/", matches every path; nothing here constrains the query, the fragment or the
// credentials, so they match anything. Everything else of the standard's syntax (wildcards or
// groups in the scheme or host, named groups, other paths, a query or fragment part, credentials)
// is refused when compiling rather than misread.
//
// Matching parses the URL as the URL standard does, so "http://127.0.0.1:80@evil.com/" is a page
// of evil.com, and "http://2130706433/" is a page of 127.0.0.1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/acl/parsed_url.hpp"
#include "framework/acl/url_host.hpp"
#include "framework/base/result.hpp"

namespace fw::acl {

// Immutable after compile; safe to match from any thread.
class UrlPattern {
 public:
  static fw::Result<UrlPattern> compile(std::string_view source);

  // False for a URL that does not parse.
  bool matches(std::string_view url) const;
  bool matches(const ParsedUrl& url) const;

  // The text the pattern was compiled from.
  const std::string& source() const { return source_; }

  friend bool operator==(const UrlPattern& a, const UrlPattern& b) { return a.source_ == b.source_; }

 private:
  UrlPattern() = default;

  std::string source_;
  std::string scheme_;
  UrlHost host_;
  bool any_port_ = false;
  std::optional<std::uint16_t> port_;  // when !any_port_: the port, or absent for the default
};

}  // namespace fw::acl
