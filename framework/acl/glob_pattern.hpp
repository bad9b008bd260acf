// A shell-style glob over window and webview labels: "*" any run of characters, "?" one
// character, "[abc]" / "[a-z]" one character of a class, "[!abc]" one character outside it.
// There is no escape character: write "[*]" for a literal star. A pattern without these
// characters matches only the label equal to it ("main" matches "main" alone).
// Characters are UTF-8 code points; a byte that is not valid UTF-8 stands for itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/base/result.hpp"

namespace fw::acl {

// Immutable after compile; safe to match from any thread.
class GlobPattern {
 public:
  // Fails on an unterminated "[".
  static fw::Result<GlobPattern> compile(std::string_view pattern);

  bool matches(std::string_view text) const;

  const std::string& source() const { return source_; }

  friend bool operator==(const GlobPattern& a, const GlobPattern& b) { return a.source_ == b.source_; }

 private:
  struct CharClass {
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;  // inclusive
  };
  struct Token {
    enum class Kind : std::uint8_t { Literal, AnyChar, AnyRun, Class } kind;
    char32_t literal = 0;
    std::uint32_t class_index = 0;
  };

  GlobPattern() = default;
  bool token_matches(const Token& token, char32_t c) const;

  std::string source_;
  bool literal_only_ = true;
  std::vector<Token> tokens_;
  std::vector<CharClass> classes_;
};

}  // namespace fw::acl
