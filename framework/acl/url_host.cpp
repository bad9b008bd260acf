/*
 * Turns the host text of a URL into a normalised value and writes such a value back as text.
 * parse_url_host sends bracketed text to parse_ipv6. Otherwise it percent-decodes and lower-cases
 * the text into a domain and rejects forbidden bytes. When ends_in_a_number finds a numeric last
 * label, it hands the whole domain to parse_ipv4, which uses split_on_dots and parse_ipv4_number.
 * UrlHost::serialize writes each kind in its canonical form, and nothing is kept between calls.
 */
#include "framework/acl/url_host.hpp"

#include <cstdio>
#include <optional>

namespace fw::acl {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Values above this are out of range for every part of an address; parsing saturates here so
// that a long run of digits cannot overflow.
constexpr std::uint64_t kIpv4NumberCeiling = std::uint64_t{1} << 40;

// The standard's IPv4 number parser: decimal, "0x" hexadecimal or leading-zero octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // The prefix picks the radix: "0x1F" is hexadecimal 31 and "017" is octal 15. "0" alone stays
  // decimal 0, because the octal branch needs two characters. A bare "0x" leaves nothing to read
  // and yields 0.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : input) {
    int digit = hex_value(c);
    // hex_value accepts a to f for every radix, so this bound is the radix check: in decimal 'a'
    // gives 10 and fails, and in octal '8' fails.
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // Saturating keeps an overlong number above every bound applied later (255 per part, 2^32 for
    // a lone part), so it is still refused instead of wrapping round to a small value.
    if (value > kIpv4NumberCeiling) value = kIpv4NumberCeiling;
  }
  return value;
}

// Splits on '.' without allocating: at most five parts matter (more is a failure anyway).
struct DotParts {
  // Five slots hold four numbers plus the empty part left by a final dot.
  std::array<std::string_view, 5> part{};
  std::size_t count = 0;
  bool too_many = false;
};

DotParts split_on_dots(std::string_view input) {
  DotParts parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = input.find('.', start);
    std::string_view piece = input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // A sixth piece is never stored; it only sets too_many, as for "1.2.3.4.5.6".
    if (parts.count == parts.part.size()) {
      parts.too_many = true;
      return parts;
    }
    parts.part[parts.count++] = piece;
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Whether the standard hands this domain to the IPv4 parser: its last label (a trailing empty
// label aside) is all digits or parses as an IPv4 number.
bool ends_in_a_number(std::string_view domain) {
  std::size_t end = domain.size();
  // "example.com." is judged by "com"; a lone "." has no label at all.
  if (end > 0 && domain[end - 1] == '.') {
    if (end == 1) return false;  // the only label is empty
    --end;
  }
  std::string_view trimmed = domain.substr(0, end);
  std::size_t dot = trimmed.rfind('.');
  std::string_view last = dot == std::string_view::npos ? trimmed : trimmed.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_ascii_digit(c);
  // "example.com" stays a name, because "com" is not all digits and its 'c' fails decimal parsing.
  // "foo.12" and "foo.0x1f" count as numeric and go to the IPv4 parser, where "foo" then fails.
  return all_digits || parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  DotParts parts = split_on_dots(input);
  if (parts.too_many) return std::nullopt;
  // A trailing dot is dropped, so "127.0.0.1." has four parts. A lone empty part is kept, and it
  // fails number parsing.
  if (parts.count > 1 && parts.part[parts.count - 1].empty()) --parts.count;
  if (parts.count > 4) return std::nullopt;
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < parts.count; ++i) {
    auto number = parse_ipv4_number(parts.part[i]);
    if (!number) return std::nullopt;
    numbers[i] = *number;
  }
  // Every part except the last must fit in one byte.
  for (std::size_t i = 0; i + 1 < parts.count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  std::uint64_t last = numbers[parts.count - 1];
  // The last part fills the bytes the earlier parts leave, which is 5 − count bytes. The bound is
  // 2^32 for one part and 2^8 for four.
  if (last >= (std::uint64_t{1} << (8 * (5 - parts.count)))) return std::nullopt;
  std::uint64_t address = last;
  // Earlier parts take the high bytes in order. For "0x7f.1" the numbers are 127 and 1, 1 is below
  // 2^24, and the address is (127 << 24) + 1 = 2130706433, that is 127.0.0.1.
  for (std::size_t i = 0; i + 1 < parts.count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

// The standard's IPv6 parser, over the text between the brackets.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // at gives -1 past the end, so every lookahead below needs no separate length check.
  auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };

  // A leading colon must be the start of "::". For "::1" this sets compress to 1 before any piece
  // is read.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != -1) {
    // A ninth piece is refused.
    if (piece == 8) return std::nullopt;
    // The colon after a piece is consumed together with that piece, so a colon seen here is the
    // second one of "::". Only one "::" is allowed.
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits are read per piece; a fifth digit is then refused as an unexpected
    // character below.
    while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
          unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      // Exactly four numbers are required, and the address ends with them.
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    // A single colon separates pieces; a colon at the very end fails.
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // The pieces written after "::" are moved to the end, and the zeros stay where the compression
  // was. For "::1", compress is 1 and piece is 2, so one swap moves address[1] to address[7].
  // Without "::", all eight pieces must be given.
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

bool is_forbidden_domain_byte(unsigned char c) {
  // The test runs on decoded bytes, so a percent-encoded forbidden byte is caught as well.
  if (c <= 0x20 || c == 0x7f) return true;  // C0 controls, space, DEL
  switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@':
    case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string UrlHost::serialize() const {
  switch (kind) {
    case Kind::Domain:
      return domain;
    case Kind::Ipv4: {
      char text[16];
      std::snprintf(text, sizeof text, "%u.%u.%u.%u", (ipv4 >> 24) & 0xff, (ipv4 >> 16) & 0xff, (ipv4 >> 8) & 0xff,
                    ipv4 & 0xff);
      return text;
    }
    case Kind::Ipv6: {
      // The first longest run of two or more zero pieces is written "::".
      std::size_t best_start = 8, best_length = 1;
      for (std::size_t i = 0; i < 8;) {
        if (ipv6[i] != 0) {
          ++i;
          continue;
        }
        std::size_t j = i;
        while (j < 8 && ipv6[j] == 0) ++j;
        if (j - i > best_length) {
          best_start = i;
          best_length = j - i;
        }
        i = j;
      }
      std::string out = "[";
      bool ignore0 = false;
      for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && ipv6[i] == 0) continue;
        ignore0 = false;
        // At the start of the run this writes "::" when the run is at index 0, and otherwise one
        // ':' after the previous piece's ':'. ignore0 then skips the rest of the run.
        // [1,0,0,0,0,0,0,1] gives "[1::1]", and a run reaching the end gives "[1::]".
        if (i == best_start) {
          out += i == 0 ? "::" : ":";
          ignore0 = true;
          continue;
        }
        char piece[8];
        // Eight bytes hold up to four hex digits and the terminator.
        std::snprintf(piece, sizeof piece, "%x", static_cast<unsigned>(ipv6[i]));
        out += piece;
        if (i != 7) out += ':';
      }
      out += ']';
      return out;
    }
  }
  return {};
}

fw::Result<UrlHost> parse_url_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[", or text without a closing "]", fails before the address is parsed.
    if (input.size() < 2 || input.back() != ']') return fw::fail("unterminated IPv6 address");
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return fw::fail("invalid IPv6 address");
    UrlHost host;
    host.kind = UrlHost::Kind::Ipv6;
    host.ipv6 = *address;
    return host;
  }

  // Percent-decode and lower-case in one pass. A host is short; the string stays in its
  // small-buffer form for names such as "localhost".
  UrlHost host;
  host.domain.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    char c = input[i];
    // A '%' that this test does not decode stays in the domain and is then refused as a forbidden
    // byte.
    if (c == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 && hex_value(input[i + 2]) >= 0) {
      c = static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    }
    unsigned char byte = static_cast<unsigned char>(c);
    // This check runs after decoding, so "%C3%A9" is refused just like raw non-ASCII bytes.
    if (byte >= 0x80) return fw::fail("non-ASCII host names are not supported");
    if (byte >= 'A' && byte <= 'Z') c = static_cast<char>(byte - 'A' + 'a');
    host.domain.push_back(c);
  }
  if (host.domain.empty()) return fw::fail("empty host");
  // Here too the decoded text is checked, so "a%2Fb" fails just as "a/b" does.
  for (char c : host.domain) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return fw::fail("forbidden character in host");
  }
  if (ends_in_a_number(host.domain)) {
    auto address = parse_ipv4(host.domain);
    if (!address) return fw::fail("invalid IPv4 address");
    host.kind = UrlHost::Kind::Ipv4;
    host.ipv4 = *address;
    host.domain.clear();
  }
  return host;
}

}  // namespace fw::acl
