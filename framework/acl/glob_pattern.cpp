#include "framework/acl/glob_pattern.hpp"

namespace fw::acl {
namespace {

// Decodes one code point at `pos` and advances past it. A malformed sequence yields its first
// byte, mapped above the Unicode range so it can only equal the same malformed byte.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
  if (length == 1) {
    ++pos;
    return lead;
  }
  bool valid = length != 0 && pos + length <= text.size();
  char32_t value = length == 2 ? (lead & 0x1f) : length == 3 ? (lead & 0x0f) : (lead & 0x07);
  for (std::size_t i = 1; valid && i < length; ++i) {
    unsigned char continuation = byte(pos + i);
    valid = (continuation & 0xc0) == 0x80;
    value = (value << 6) | (continuation & 0x3f);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not characters either: they
  // must not match a pattern character that their bits happen to spell.
  if (valid) {
    constexpr char32_t kSmallestOfLength[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = value >= kSmallestOfLength[length] && !(value >= 0xd800 && value <= 0xdfff) && value <= 0x10ffff;
  }
  if (!valid) {
    ++pos;
    return 0x110000 + lead;
  }
  pos += length;
  return value;
}

}  // namespace

fw::Result<GlobPattern> GlobPattern::compile(std::string_view pattern) {
  GlobPattern glob;
  glob.source_ = std::string(pattern);
  std::size_t pos = 0;
  while (pos < pattern.size()) {
    char32_t c = next_code_point(pattern, pos);
    if (c == '*') {
      glob.literal_only_ = false;
      // Consecutive stars match what one star matches.
      if (glob.tokens_.empty() || glob.tokens_.back().kind != Token::Kind::AnyRun) {
        glob.tokens_.push_back({Token::Kind::AnyRun});
      }
    } else if (c == '?') {
      glob.literal_only_ = false;
      glob.tokens_.push_back({Token::Kind::AnyChar});
    } else if (c == '[') {
      glob.literal_only_ = false;
      CharClass cls;
      if (pos < pattern.size() && pattern[pos] == '!') {
        cls.negated = true;
        ++pos;
      }
      bool first = true;
      bool closed = false;
      while (pos < pattern.size()) {
        char32_t lo = next_code_point(pattern, pos);
        // A ']' right after the opening is a member, not the end.
        if (lo == ']' && !first) {
          closed = true;
          break;
        }
        first = false;
        char32_t hi = lo;
        if (pos + 1 < pattern.size() && pattern[pos] == '-' && pattern[pos + 1] != ']') {
          ++pos;
          hi = next_code_point(pattern, pos);
          if (hi < lo) return fw::fail("invalid range in glob pattern \"" + glob.source_ + "\"");
        }
        cls.ranges.emplace_back(lo, hi);
      }
      if (!closed) return fw::fail("unterminated \"[\" in glob pattern \"" + glob.source_ + "\"");
      glob.tokens_.push_back({Token::Kind::Class, 0, static_cast<std::uint32_t>(glob.classes_.size())});
      glob.classes_.push_back(std::move(cls));
    } else {
      glob.tokens_.push_back({Token::Kind::Literal, c});
    }
  }
  return glob;
}

bool GlobPattern::token_matches(const Token& token, char32_t c) const {
  switch (token.kind) {
    case Token::Kind::Literal:
      return token.literal == c;
    case Token::Kind::AnyChar:
      return true;
    case Token::Kind::Class: {
      const CharClass& cls = classes_[token.class_index];
      bool inside = false;
      for (const auto& [lo, hi] : cls.ranges) inside = inside || (c >= lo && c <= hi);
      return inside != cls.negated;
    }
    case Token::Kind::AnyRun:
      return false;
  }
  return false;
}

bool GlobPattern::matches(std::string_view text) const {
  if (literal_only_) return text == source_;

  // Greedy match with one back-track point: the latest star absorbs one more character each
  // time the rest fails. Linear in practice, no allocation.
  std::size_t t = 0, k = 0;
  std::size_t star_token = tokens_.size(), star_text = 0;
  while (t < text.size()) {
    if (k < tokens_.size() && tokens_[k].kind == Token::Kind::AnyRun) {
      star_token = k++;
      star_text = t;
      continue;
    }
    std::size_t next = t;
    char32_t c = next_code_point(text, next);
    if (k < tokens_.size() && token_matches(tokens_[k], c)) {
      t = next;
      ++k;
      continue;
    }
    if (star_token == tokens_.size()) return false;
    k = star_token + 1;
    next_code_point(text, star_text);
    t = star_text;
  }
  while (k < tokens_.size() && tokens_[k].kind == Token::Kind::AnyRun) ++k;
  return k == tokens_.size();
}

}  // namespace fw::acl
