// Glob patterns: the input is a pattern, a newline, then the text (which may hold newlines).
// GlobPattern must compile exactly the patterns that a small reference compiles, and match
// exactly the texts that the reference's dynamic-programming matcher matches. The reference
// decodes UTF-8 strictly on its own (no overlong forms, no surrogates, nothing past
// U+10FFFF); each byte that does not begin a well-formed sequence is one unit by itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/acl/glob_pattern.hpp"
#include "fuzz/fuzz_check.hpp"
#include "fuzz/fuzz_input.hpp"

namespace {

// A code point, or a lone byte that is not part of well-formed UTF-8. Lone bytes order after
// every code point and among themselves by value; that order only matters for class ranges.
struct Unit {
  bool lone_byte;
  std::uint32_t value;
  std::uint64_t order() const { return lone_byte ? 0x110000u + value : value; }
  bool is(char ascii) const { return !lone_byte && value == static_cast<unsigned char>(ascii); }
  friend bool operator==(const Unit&, const Unit&) = default;
};

// The length of the well-formed sequence at `i`, or 0: the table of well-formed byte
// sequences in the Unicode standard (chapter 3), written out by lead byte.
std::size_t well_formed_length(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) -> int { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : -1; };
  auto in = [](int b, int lo, int hi) { return b >= lo && b <= hi; };
  int b0 = at(0);
  if (in(b0, 0x00, 0x7f)) return 1;
  if (in(b0, 0xc2, 0xdf)) return in(at(1), 0x80, 0xbf) ? 2 : 0;
  int lo1 = 0x80, hi1 = 0xbf;
  if (b0 == 0xe0) lo1 = 0xa0;
  if (b0 == 0xed) hi1 = 0x9f;
  if (in(b0, 0xe0, 0xef)) return in(at(1), lo1, hi1) && in(at(2), 0x80, 0xbf) ? 3 : 0;
  if (b0 == 0xf0) lo1 = 0x90;
  if (b0 == 0xf4) hi1 = 0x8f;
  if (in(b0, 0xf0, 0xf4)) return in(at(1), lo1, hi1) && in(at(2), 0x80, 0xbf) && in(at(3), 0x80, 0xbf) ? 4 : 0;
  return 0;
}

std::vector<Unit> decode(std::string_view s) {
  std::vector<Unit> units;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = well_formed_length(s, i);
    auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + k])); };
    switch (n) {
      case 0: units.push_back({true, b(0)}); ++i; continue;
      case 1: units.push_back({false, b(0)}); break;
      case 2: units.push_back({false, ((b(0) & 0x1f) << 6) | (b(1) & 0x3f)}); break;
      case 3: units.push_back({false, ((b(0) & 0x0f) << 12) | ((b(1) & 0x3f) << 6) | (b(2) & 0x3f)}); break;
      default:
        units.push_back({false, ((b(0) & 0x07) << 18) | ((b(1) & 0x3f) << 12) | ((b(2) & 0x3f) << 6) | (b(3) & 0x3f)});
    }
    i += n;
  }
  return units;
}

struct Token {
  enum Kind { Unit1, Any1, Star, Class };
  explicit Token(Kind k, Unit u = {}) : kind(k), unit(u) {}

  Kind kind;
  Unit unit;
  bool negated = false;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;

  bool takes(const Unit& u) const {
    if (kind == Unit1) return unit == u;
    if (kind == Any1) return true;
    bool inside = false;
    for (const auto& [lo, hi] : ranges) inside = inside || (lo <= u.order() && u.order() <= hi);
    return inside != negated;
  }
};

// "*", "?", "[...]" with "!" for negation, "a-z" ranges and "]" first as a member; no escape.
bool compile(const std::vector<Unit>& p, std::vector<Token>& tokens) {
  for (std::size_t i = 0; i < p.size();) {
    if (p[i].is('*')) {
      tokens.emplace_back(Token::Star);
      ++i;
    } else if (p[i].is('?')) {
      tokens.emplace_back(Token::Any1);
      ++i;
    } else if (p[i].is('[')) {
      Token cls(Token::Class);
      ++i;
      if (i < p.size() && p[i].is('!')) {
        cls.negated = true;
        ++i;
      }
      bool closed = false;
      for (bool first = true; i < p.size(); first = false) {
        if (p[i].is(']') && !first) {
          closed = true;
          ++i;
          break;
        }
        std::uint64_t lo = p[i].order(), hi = lo;
        ++i;
        if (i + 1 < p.size() && p[i].is('-') && !p[i + 1].is(']')) {
          hi = p[i + 1].order();
          if (hi < lo) return false;
          i += 2;
        }
        cls.ranges.emplace_back(lo, hi);
      }
      if (!closed) return false;
      tokens.push_back(std::move(cls));
    } else {
      tokens.emplace_back(Token::Unit1, p[i]);
      ++i;
    }
  }
  return true;
}

// match[k][t]: tokens from k on match units from t on.
bool reference_matches(const std::vector<Token>& tokens, const std::vector<Unit>& text) {
  const std::size_t K = tokens.size(), T = text.size();
  std::vector<std::vector<char>> match(K + 1, std::vector<char>(T + 1, 0));
  match[K][T] = 1;
  for (std::size_t k = K; k-- > 0;) {
    for (std::size_t t = T + 1; t-- > 0;) {
      if (tokens[k].kind == Token::Star) {
        match[k][t] = match[k + 1][t] || (t < T && match[k][t + 1]);
      } else {
        match[k][t] = t < T && tokens[k].takes(text[t]) && match[k + 1][t + 1];
      }
    }
  }
  return match[0][0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view pattern = fuzz::take_line(input);
  std::string_view text = input;
  if (pattern.size() > 64 || text.size() > 256) return 0;

  auto glob = fw::acl::GlobPattern::compile(pattern);
  std::vector<Token> tokens;
  bool compiles = compile(decode(pattern), tokens);
  FUZZ_CHECK(glob.has_value() == compiles);
  if (!glob) return 0;
  FUZZ_CHECK(glob->source() == pattern);

  FUZZ_CHECK(glob->matches(text) == reference_matches(tokens, decode(text)));
  // The pattern's own text, read as a label, and the empty label.
  FUZZ_CHECK(glob->matches(pattern) == reference_matches(tokens, decode(pattern)));
  FUZZ_CHECK(glob->matches("") == reference_matches(tokens, {}));
  return 0;
}
