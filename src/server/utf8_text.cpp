#include "src/server/utf8_text.hpp"

#include <cstdint>

namespace brivel {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence at the start of `bytes`, or the length of its
// maximal invalid subpart as a negative number (at least one byte is always consumed).
// The bounds on the second byte are those of the Unicode table of well-formed sequences:
// they rule out overlong forms, surrogates and values above U+10FFFF.
int sequence_length(std::string_view bytes) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  std::uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  int needed = 0;
  std::uint8_t lower = 0x80;
  std::uint8_t upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    return -1;
  }
  std::size_t seen = 1;
  for (int i = 0; i < needed; ++i, ++seen) {
    if (seen >= bytes.size()) return -static_cast<int>(seen);
    std::uint8_t next = byte(seen);
    if (next < lower || next > upper) return -static_cast<int>(seen);
    lower = 0x80;
    upper = 0xBF;
  }
  return static_cast<int>(seen);
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    int length = sequence_length(bytes);
    if (length > 0) {
      text.append(bytes.substr(0, static_cast<std::size_t>(length)));
      bytes.remove_prefix(static_cast<std::size_t>(length));
    } else {
      text.append(kReplacement);
      bytes.remove_prefix(static_cast<std::size_t>(-length));
    }
  }
  return text;
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    int length = sequence_length(bytes);
    if (length < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(length));
  }
  return true;
}

std::size_t incomplete_utf8_tail(std::string_view bytes) {
  for (std::size_t k = 1; k <= 3 && k <= bytes.size(); ++k) {
    auto byte = static_cast<std::uint8_t>(bytes[bytes.size() - k]);
    if (byte >= 0x80 && byte <= 0xBF) continue;  // a continuation byte: look further back
    if (byte < 0xC2 || byte > 0xF4) return 0;     // ASCII or a byte that never starts a sequence
    // A lead byte: cut short when its sequence runs out exactly at the end of `bytes`
    // (an invalid byte before the end gives a shorter negative length).
    return sequence_length(bytes.substr(bytes.size() - k)) == -static_cast<int>(k) ? k : 0;
  }
  return 0;
}

std::size_t character_start(std::string_view text, std::size_t at) {
  while (at > 0 && at < text.size() && (static_cast<std::uint8_t>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

std::size_t first_character_length(std::string_view text) {
  return static_cast<std::size_t>(sequence_length(text));
}

std::string_view trim_trailing_unicode_whitespace(std::string_view text) {
  while (!text.empty()) {
    std::size_t start = character_start(text, text.size() - 1);
    std::string_view last = text.substr(start);
    char32_t c = 0;
    auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<std::uint8_t>(last[i])); };
    switch (last.size()) {
      case 1: c = byte(0); break;
      case 2: c = ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F); break;
      case 3: c = ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F); break;
      case 4: c = ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F); break;
      default: return text;  // not valid UTF-8; callers pass decoded text
    }
    if (!is_unicode_whitespace(c)) break;
    text = text.substr(0, start);
  }
  return text;
}

}  // namespace brivel
