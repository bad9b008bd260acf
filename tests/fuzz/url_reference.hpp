// A second reading of where a URL points (scheme, host, port), written apart from
// framework/acl so that the fuzz targets can hold the product's parser against it. It follows
// the URL standard's basic parser for an absolute URL with no base, step by step and with
// plain strings, and is only as fast as a test needs.
//
// Where it does not judge: an IPv6 host (only recognised, not parsed) and a host with an
// "xn--" label (the standard would validate its Punycode through IDNA). A host that is not
// ASCII after percent-decoding needs IDNA too; the product refuses those on purpose, so the
// reference says Refused for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace url_reference {

struct Reading {
  enum class Verdict { Refused, Accepted, Unknown };
  Verdict verdict = Verdict::Refused;
  std::string scheme;         // lower-case
  bool network = false;       // http, https, ws, wss or ftp: the schemes with a host and port
  std::string host;           // lower-case name, dotted IPv4, or the bracketed IPv6 text as written
  bool ipv6 = false;
  std::optional<unsigned> port;  // absent when none is written or it is the default
};

inline bool digit(char c) { return c >= '0' && c <= '9'; }
inline bool alpha(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

inline int hex(char c) {
  if (digit(c)) return c - '0';
  char l = lower(c);
  if (l >= 'a' && l <= 'f') return l - 'a' + 10;
  return -1;
}

inline std::optional<unsigned> default_port_of(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return 80u;
  if (scheme == "https" || scheme == "wss") return 443u;
  if (scheme == "ftp") return 21u;
  return std::nullopt;
}

inline std::vector<std::string> split_dots(const std::string& text) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == '.') {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

// The standard's IPv4 number parser; values are capped well above 2^32 so they cannot wrap.
inline std::optional<std::uint64_t> ipv4_number(std::string text) {
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  if (text.size() >= 2 && text[0] == '0' && lower(text[1]) == 'x') {
    radix = 16;
    text.erase(0, 2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.erase(0, 1);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    int d = hex(c);
    if (d < 0 || static_cast<unsigned>(d) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(d);
    if (value > (std::uint64_t{1} << 34)) value = std::uint64_t{1} << 34;
  }
  return value;
}

inline bool ends_in_a_number(const std::string& domain) {
  std::vector<std::string> parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string& last = parts.back();
  bool all_digits = !last.empty();
  for (char c : last) all_digits = all_digits && digit(c);
  return all_digits || ipv4_number(last).has_value();
}

// The dotted form of the address, or nothing when the standard's IPv4 parser fails.
inline std::optional<std::string> ipv4_text(const std::string& domain) {
  std::vector<std::string> parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const std::string& part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  std::uint64_t address = numbers.back();
  if (address >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
    address += numbers[i] << (8 * (3 - i));
  }
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

inline bool forbidden_in_domain(unsigned char c) {
  if (c < 0x21 || c == 0x7f) return true;
  return std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

inline Reading read(std::string_view input) {
  Reading r;
  std::string s(input);
  // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
  std::size_t first = 0, last = s.size();
  while (first < last && static_cast<unsigned char>(s[first]) <= 0x20) ++first;
  while (last > first && static_cast<unsigned char>(s[last - 1]) <= 0x20) --last;
  std::string t;
  for (std::size_t i = first; i < last; ++i) {
    if (s[i] != '\t' && s[i] != '\n' && s[i] != '\r') t.push_back(s[i]);
  }

  std::size_t colon = t.find(':');
  if (colon == std::string::npos || colon == 0 || !alpha(t[0])) return r;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = t[i];
    if (!(alpha(c) || digit(c) || c == '+' || c == '-' || c == '.')) return r;
    r.scheme.push_back(lower(c));
  }
  auto default_port = default_port_of(r.scheme);
  if (!default_port) {
    r.verdict = Reading::Verdict::Accepted;  // the product keeps only the scheme of these
    return r;
  }
  r.network = true;

  std::string rest = t.substr(colon + 1);
  std::size_t start = rest.find_first_not_of("/\\");
  rest = start == std::string::npos ? std::string() : rest.substr(start);
  std::string authority = rest.substr(0, rest.find_first_of("/\\?#"));
  if (std::size_t at = authority.find_last_of('@'); at != std::string::npos) {
    authority.erase(0, at + 1);
    if (authority.empty()) return r;
  }

  std::string host_text, port_text;
  bool has_port = false, bracketed = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    char c = authority[i];
    if (c == '[') bracketed = true;
    if (c == ']') bracketed = false;
    if (c == ':' && !bracketed) {
      has_port = true;
      port_text = authority.substr(i + 1);
      break;
    }
    host_text.push_back(c);
  }
  if (host_text.empty()) return r;

  if (has_port && !port_text.empty()) {
    std::uint64_t port = 0;
    for (char c : port_text) {
      if (!digit(c)) return r;
      port = port * 10 + static_cast<unsigned>(c - '0');
      if (port > 99999999) port = 99999999;
    }
    if (port > 65535) return r;
    if (port != *default_port) r.port = static_cast<unsigned>(port);
  }

  if (host_text[0] == '[') {
    if (host_text.size() < 2 || host_text.back() != ']') return r;
    r.ipv6 = true;
    r.host = host_text;
    r.verdict = Reading::Verdict::Unknown;
    return r;
  }

  std::string domain;
  for (std::size_t i = 0; i < host_text.size(); ++i) {
    if (host_text[i] == '%' && i + 2 < host_text.size() && hex(host_text[i + 1]) >= 0 && hex(host_text[i + 2]) >= 0) {
      domain.push_back(static_cast<char>(hex(host_text[i + 1]) * 16 + hex(host_text[i + 2])));
      i += 2;
    } else {
      domain.push_back(host_text[i]);
    }
  }
  for (char& c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return r;  // would need IDNA: refused on purpose
    c = lower(c);
  }
  for (char c : domain) {
    if (forbidden_in_domain(static_cast<unsigned char>(c))) return r;
  }
  if (ends_in_a_number(domain)) {
    auto address = ipv4_text(domain);
    if (!address) return r;
    r.host = *address;
  } else {
    r.host = domain;
  }
  r.verdict = Reading::Verdict::Accepted;
  for (const std::string& label : split_dots(domain)) {
    if (label.rfind("xn--", 0) == 0) r.verdict = Reading::Verdict::Unknown;
  }
  return r;
}

// The property the grant table relies on: an http page whose host is 127.0.0.1 or the name
// localhost, in any spelling the standard folds to those, on any port.
inline bool is_http_loopback(std::string_view url) {
  Reading r = read(url);
  return r.verdict == Reading::Verdict::Accepted && r.scheme == "http" && !r.ipv6 &&
         (r.host == "127.0.0.1" || r.host == "localhost");
}

}  // namespace url_reference
