#include "framework/acl/glob_pattern.hpp"

#include <gtest/gtest.h>

namespace fw::acl {
namespace {

TEST(GlobPatternTest, MatchesLabels) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "", false},
      {"", "", true},
      {"", "main", false},
      {"*", "", true},
      {"*", "anything at all", true},
      {"main*", "main", true},
      {"main*", "main-settings", true},
      {"main*", "xmain", false},
      {"*-window", "about-window", true},
      {"*-window", "about-window2", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "abcbc", true},
      {"a*b*c", "acb", false},
      {"**", "x", true},
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"?", "é", true},  // one code point, two bytes
      {"w?n", "win", true},
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[a-c]x", "cx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]", "d", true},
      {"[!a-c]", "a", false},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[a-]", "-", true},
      {"[*]", "*", true},
      {"[*]", "x", false},
      {"[?]", "?", true},
      {"[é]", "é", true},
      {"*[0-9]", "window7", true},
      {"*[0-9]", "window", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.label);
    auto glob = GlobPattern::compile(c.pattern);
    ASSERT_TRUE(glob.has_value()) << glob.error();
    EXPECT_EQ(glob->matches(c.label), c.matches);
    EXPECT_EQ(glob->source(), c.pattern);
  }
}

TEST(GlobPatternTest, RefusesMalformedPatterns) {
  for (const char* pattern : {"[abc", "[!", "[", "main[", "[]", "[z-a]"}) {
    SCOPED_TRACE(pattern);
    auto glob = GlobPattern::compile(pattern);
    ASSERT_FALSE(glob.has_value());
    EXPECT_NE(glob.error().find(pattern), std::string::npos) << glob.error();
  }
}

TEST(GlobPatternTest, InvalidUtf8OnlyMatchesItself) {
  auto glob = GlobPattern::compile("a?c");
  ASSERT_TRUE(glob.has_value());
  EXPECT_TRUE(glob->matches("a\xff" "c"));
  auto literal = GlobPattern::compile("[\xff]");
  ASSERT_TRUE(literal.has_value());
  EXPECT_TRUE(literal->matches("\xff"));
  EXPECT_FALSE(literal->matches("\xfe"));
}

// Sequences that only look like characters (an overlong form, a surrogate, a value past
// U+10FFFF) stand for their bytes, one byte at a time, like any other invalid byte.
TEST(GlobPatternTest, NonCharacterSequencesAreInvalidBytes) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  for (const Case& c : {
           Case{"m*", "\xc1\xad" "ain", false},               // overlong "m"
           Case{"main?", "main\xed\xa0\x80", false},          // a surrogate is three bytes
           Case{"main???", "main\xed\xa0\x80", true},
           Case{"?", "\xf4\x90\x80\x80", false},             // past U+10FFFF
           Case{"????", "\xf4\x90\x80\x80", true},
           Case{"[\xe0\x80\xaf]", "/", false},                // overlong "/" in a class
           Case{"?", "\xf4\x8f\xbf\xbf", true},              // U+10FFFF itself is one character
           Case{"?", "\xe2\x80\xa6", true},                   // and so is U+2026
       }) {
    SCOPED_TRACE(c.pattern);
    auto glob = GlobPattern::compile(c.pattern);
    ASSERT_TRUE(glob.has_value()) << glob.error();
    EXPECT_EQ(glob->matches(c.text), c.matches) << c.text;
  }
}

}  // namespace
}  // namespace fw::acl
