// URLs: the input is one URL text.
// - The parser agrees with the separately written reading in url_reference.hpp: it refuses
//   what that refuses and, for what it accepts, finds the same scheme, host and port.
// - Whatever parses serialises to a text that parses to an equal value and serialises the
//   same; a host likewise through its own parser.
// - Read as a URL pattern, whatever compiles matches the URL it spells, with each of a few
//   ports (and none) in place of a "*" port.
// - The remote patterns in the compiled-in grant table name http on 127.0.0.1 or localhost,
//   and each matches exactly the URLs whose scheme and host the reference reads as its own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/command_grants.hpp"
#include "framework/acl/parsed_url.hpp"
#include "framework/acl/url_host.hpp"
#include "framework/acl/url_pattern.hpp"
#include "fuzz/fuzz_check.hpp"
#include "fuzz/url_reference.hpp"

namespace {

using fw::acl::ParsedUrl;
using fw::acl::UrlHost;
using url_reference::Reading;

struct TablePattern {
  fw::acl::UrlPattern pattern;
  Reading reading;  // the reference's reading of the pattern's scheme and host
};

const std::vector<TablePattern>& table_patterns() {
  static const std::vector<TablePattern> patterns = [] {
    std::vector<TablePattern> out;
    for (const auto& [key, grants] : brivel::config::build_command_grants()) {
      for (const auto& grant : grants) {
        const fw::acl::UrlPattern* pattern = grant.page_origin.remote_pattern();
        if (!pattern) continue;
        if (std::any_of(out.begin(), out.end(), [&](const TablePattern& p) { return p.pattern == *pattern; })) continue;
        // The table's patterns take any port: "scheme://host:*". The host is read without it.
        std::string source = pattern->source();
        FUZZ_CHECK(source.ends_with(":*"));
        Reading reading = url_reference::read(source.substr(0, source.size() - 2));
        FUZZ_CHECK(reading.verdict == Reading::Verdict::Accepted);
        FUZZ_CHECK(reading.scheme == "http");
        FUZZ_CHECK(reading.host == "127.0.0.1" || reading.host == "localhost");
        out.push_back({*pattern, reading});
      }
    }
    FUZZ_CHECK(!out.empty());
    return out;
  }();
  return patterns;
}

std::string serialize(const ParsedUrl& url) {
  std::string text = url.scheme + ":";
  if (!url.host) return text;
  text += "//" + url.host->serialize();
  if (url.port) text += ":" + std::to_string(*url.port);
  return text + "/";
}

bool same(const ParsedUrl& a, const ParsedUrl& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

void check_round_trip(const ParsedUrl& url) {
  std::string text = serialize(url);
  auto again = fw::acl::parse_url(text);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(same(*again, url));
  FUZZ_CHECK(serialize(*again) == text);
  if (url.host) {
    auto host = fw::acl::parse_url_host(url.host->serialize());
    FUZZ_CHECK(host.has_value());
    FUZZ_CHECK(*host == *url.host);
    FUZZ_CHECK(host->serialize() == url.host->serialize());
  }
}

void check_against_reference(const fw::Result<ParsedUrl>& parsed, const Reading& reading) {
  if (reading.verdict == Reading::Verdict::Refused) {
    FUZZ_CHECK(!parsed.has_value());
    return;
  }
  if (reading.verdict == Reading::Verdict::Accepted) FUZZ_CHECK(parsed.has_value());
  if (!parsed) return;
  FUZZ_CHECK(parsed->scheme == reading.scheme);
  FUZZ_CHECK(parsed->host.has_value() == reading.network);
  FUZZ_CHECK(parsed->port.has_value() == reading.port.has_value());
  if (reading.port) FUZZ_CHECK(*parsed->port == *reading.port);
  if (!parsed->host) return;
  FUZZ_CHECK((parsed->host->kind == UrlHost::Kind::Ipv6) == reading.ipv6);
  if (!reading.ipv6) FUZZ_CHECK(parsed->host->serialize() == reading.host);
}

void check_pattern(std::string_view input) {
  auto pattern = fw::acl::UrlPattern::compile(input);
  if (!pattern) return;
  FUZZ_CHECK(pattern->source() == input);
  std::string url(input);
  if (url.ends_with("/*")) url.pop_back();
  // A '*' is refused in the host, so what is left can only be the port.
  std::size_t star = url.find(":*");
  if (star == std::string::npos) {
    FUZZ_CHECK(pattern->matches(url));
    return;
  }
  FUZZ_CHECK(url.find('*', star + 2) == std::string::npos);
  for (std::string_view port : {"", ":", ":1", ":80", ":443", ":65535"}) {
    FUZZ_CHECK(pattern->matches(url.substr(0, star) + std::string(port) + url.substr(star + 2)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1024) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);

  auto parsed = fw::acl::parse_url(input);
  Reading reading = url_reference::read(input);
  check_against_reference(parsed, reading);
  if (parsed) check_round_trip(*parsed);
  check_pattern(input);

  bool loopback = url_reference::is_http_loopback(input);
  bool any_matches = false;
  for (const TablePattern& table : table_patterns()) {
    bool matches = table.pattern.matches(input);
    FUZZ_CHECK(matches == (reading.verdict == Reading::Verdict::Accepted && !reading.ipv6 &&
                           reading.scheme == table.reading.scheme && reading.host == table.reading.host));
    if (parsed) FUZZ_CHECK(table.pattern.matches(*parsed) == matches);
    if (matches) FUZZ_CHECK(loopback);
    any_matches = any_matches || matches;
  }
  FUZZ_CHECK(any_matches == loopback);
  return 0;
}
