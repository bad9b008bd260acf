/*
 * Compiles a pattern string into a scheme, a parsed host and a port rule, and matches URLs against
 * them. compile reads the source left to right (scheme, "//", authority, path) and refuses
 * anything outside the supported subset, with a message that names the source. The host goes
 * through parse_url_host, so a pattern host and a URL host compare as normalised values. Matching
 * works on a ParsedUrl, and the string overload parses the URL first.
 */
#include "framework/acl/url_pattern.hpp"

namespace fw::acl {
namespace {

std::string refusal(std::string_view source, std::string_view reason) {
  std::string text = "cannot compile URL pattern \"";
  text += source;
  text += "\": ";
  text += reason;
  return text;
}

// Characters with a meaning in the pattern syntax that this compiler does not implement.
bool is_unsupported_syntax(char c) {
  switch (c) {
    case '*': case '?': case '(': case ')': case '{': case '}': case '+': case '\\': case '#': case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

fw::Result<UrlPattern> UrlPattern::compile(std::string_view source) {
  UrlPattern pattern;
  pattern.source_ = std::string(source);

  std::size_t colon = source.find(':');
  if (colon == std::string_view::npos || colon == 0) return fw::fail(refusal(source, "no scheme"));
  for (char c : source.substr(0, colon)) {
    pattern.scheme_.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  if (!is_network_scheme(pattern.scheme_)) return fw::fail(refusal(source, "unsupported scheme"));
  std::string_view rest = source.substr(colon + 1);
  if (!rest.starts_with("//")) return fw::fail(refusal(source, "expected \"//\" after the scheme"));
  rest.remove_prefix(2);

  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  // The path is only validated and never stored, so matching ignores the URL's path.
  if (!path.empty() && path != "/" && path != "/*") {
    return fw::fail(refusal(source, "only the path \"/\" is supported"));
  }

  std::size_t port_colon = std::string_view::npos;
  bool inside_brackets = false;
  // Colons inside brackets belong to an IPv6 address, and the first colon outside them starts the
  // port: "[::1]:8080" gives the host "[::1]".
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') inside_brackets = true;
    if (authority[i] == ']') inside_brackets = false;
    if (authority[i] == ':' && !inside_brackets) {
      port_colon = i;
      break;
    }
  }
  std::string_view host_text = authority.substr(0, port_colon);
  if (host_text.empty()) return fw::fail(refusal(source, "no host"));
  // Wildcard and group characters are refused before host parsing, so "*.example.com" fails
  // instead of being read as a literal name.
  for (char c : host_text) {
    if (is_unsupported_syntax(c)) return fw::fail(refusal(source, "only a literal host is supported"));
  }
  auto host = parse_url_host(host_text);
  if (!host) return fw::fail(refusal(source, host.error()));
  pattern.host_ = std::move(*host);

  if (port_colon != std::string_view::npos) {
    std::string_view port_text = authority.substr(port_colon + 1);
    if (port_text == "*") {
      pattern.any_port_ = true;
    } else if (!port_text.empty()) {
      std::uint32_t port = 0;
      for (char c : port_text) {
        if (c < '0' || c > '9') return fw::fail(refusal(source, "the port must be \"*\" or a number"));
        // The bound is checked after each digit, so the value stays at most 65535 before the next
        // multiply and cannot overflow. Leading zeros are accepted: "0080" is 80.
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        if (port > 65535) return fw::fail(refusal(source, "port out of range"));
      }
      if (port != default_port(pattern.scheme_)) pattern.port_ = static_cast<std::uint16_t>(port);
    }
  }
  return pattern;
}

bool UrlPattern::matches(const ParsedUrl& url) const {
  if (url.scheme != scheme_ || !url.host || *url.host != host_) return false;
  return any_port_ || url.port == port_;
}

bool UrlPattern::matches(std::string_view url) const {
  auto parsed = parse_url(url);
  return parsed && matches(*parsed);
}

}  // namespace fw::acl
