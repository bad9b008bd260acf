// The host of a URL with a special scheme (http, https, ws, wss, ftp), parsed the way the
// WHATWG URL standard's host parser does, so that every spelling of one host compares equal:
// "LOCALHOST" is "localhost", "0x7f.1" and "2130706433" are 127.0.0.1, "[0:0::1]" is [::1].
//
// One deliberate gap: a host that is not ASCII after percent-decoding would need UTS #46
// processing (IDNA), which is not implemented here. Such a host is refused as unparsable, so
// it can never be mistaken for a host that a pattern names.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/base/result.hpp"

namespace fw::acl {

// A parsed host. Plain value; safe to share between threads once built.
struct UrlHost {
  enum class Kind : std::uint8_t { Domain, Ipv4, Ipv6 };

  Kind kind = Kind::Domain;
  std::string domain;                    // Domain: lower-case ASCII
  std::uint32_t ipv4 = 0;                // Ipv4: the address as one number
  std::array<std::uint16_t, 8> ipv6{};   // Ipv6: the eight pieces

  // The host as the URL standard serialises it: "localhost", "127.0.0.1", "[::1]".
  std::string serialize() const;

  friend bool operator==(const UrlHost&, const UrlHost&) = default;
};

// Parses the host part of a special URL (no userinfo, no port). Fails where the standard's host
// parser fails, and on a non-ASCII domain (see above).
fw::Result<UrlHost> parse_url_host(std::string_view input);

}  // namespace fw::acl
