// The parts of a URL that decide where a page comes from: scheme, host and port, parsed the
// way the WHATWG URL standard parses an absolute URL (no base URL).
//
// Only the scheme and the authority are parsed. For a special scheme the rest of the URL (path,
// query, fragment) can never make parsing fail, and nothing here compares it, so it is skipped.
// For any other scheme only the scheme is kept: no pattern of ours names such a scheme.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/acl/url_host.hpp"
#include "framework/base/result.hpp"

namespace fw::acl {

// Plain value; safe to share between threads once built.
struct ParsedUrl {
  std::string scheme;                 // lower-case, without the ':'
  std::optional<UrlHost> host;        // present for the special schemes but "file"
  std::optional<std::uint16_t> port;  // absent when none is written or it is the scheme's default
};

// The default port of a special scheme ("http" 80, "https" 443, "ws" 80, "wss" 443, "ftp" 21).
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Whether `scheme` (lower-case) is one of the standard's special schemes with a network host
// (every special scheme but "file").
bool is_network_scheme(std::string_view scheme);

// Parses an absolute URL. Fails where the standard fails: no scheme, a missing or invalid host,
// an invalid or out-of-range port, "user@" with nothing after it.
fw::Result<ParsedUrl> parse_url(std::string_view input);

}  // namespace fw::acl
