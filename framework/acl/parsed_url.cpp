#include "framework/acl/parsed_url.hpp"

namespace fw::acl {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }
bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Where the authority of a special URL ends.
bool ends_authority(char c) { return c == '/' || c == '\\' || c == '?' || c == '#'; }

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_network_scheme(std::string_view scheme) { return default_port(scheme).has_value(); }

fw::Result<ParsedUrl> parse_url(std::string_view input) {
  // The standard strips leading and trailing C0 controls and spaces, and drops every tab and
  // newline inside. Real URLs carry neither, so the copy is only made when one is there.
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string cleaned;
  if (input.find_first_of("\t\n\r") != std::string_view::npos) {
    cleaned.reserve(input.size());
    for (char c : input) {
      if (!is_tab_or_newline(c)) cleaned.push_back(c);
    }
    input = cleaned;
  }

  ParsedUrl url;
  std::size_t p = 0;
  if (input.empty() || !is_ascii_alpha(input[0])) return fw::fail("URL has no scheme");
  while (p < input.size() && (is_ascii_alpha(input[p]) || is_ascii_digit(input[p]) || input[p] == '+' ||
                              input[p] == '-' || input[p] == '.')) {
    ++p;
  }
  if (p == input.size() || input[p] != ':') return fw::fail("URL has no scheme");
  url.scheme.assign(input.substr(0, p));
  for (char& c : url.scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  ++p;
  if (!is_network_scheme(url.scheme)) return url;

  // Without a base URL any run of slashes or backslashes (also none) leads to the authority.
  while (p < input.size() && (input[p] == '/' || input[p] == '\\')) ++p;
  std::size_t end = p;
  while (end < input.size() && !ends_authority(input[end])) ++end;
  std::string_view authority = input.substr(p, end - p);

  // Everything up to the last '@' is userinfo: "http://127.0.0.1:80@evil.com/" is evil.com.
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return fw::fail("URL has credentials but no host");
  }

  // The host ends at the first ':' outside brackets.
  std::size_t colon = std::string_view::npos;
  bool inside_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    char c = authority[i];
    if (c == '[') inside_brackets = true;
    if (c == ']') inside_brackets = false;
    if (c == ':' && !inside_brackets) {
      colon = i;
      break;
    }
  }
  std::string_view host_text = authority.substr(0, colon);
  if (host_text.empty()) return fw::fail("URL has no host");
  auto host = parse_url_host(host_text);
  if (!host) return fw::fail(host.error());
  url.host = std::move(*host);

  if (colon != std::string_view::npos) {
    std::string_view port_text = authority.substr(colon + 1);
    if (!port_text.empty()) {
      std::uint32_t port = 0;
      for (char c : port_text) {
        if (!is_ascii_digit(c)) return fw::fail("URL port is not a number");
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        if (port > 65535) return fw::fail("URL port is out of range");
      }
      if (port != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(port);
    }
  }
  return url;
}

}  // namespace fw::acl
