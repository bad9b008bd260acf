// Semantic versions: parsing and full precedence, build metadata included.
#include <gtest/gtest.h>

#include "framework/base/semver.hpp"

namespace fw {
namespace {

// Build metadata takes part in the order here. A version without it comes before any version with
// it, numeric build identifiers compare as numbers (2 before 10) and before alphanumeric ones, and
// a longer list follows its own prefix.
TEST(SemVer, OrdersByFullPrecedence) {
  // Each row is strictly below the next.
  const char* ascending[] = {"0.9.9",         "1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta",    "1.0.0-beta.2",     "1.0.0-beta.11", "1.0.0-rc.1",
                             "1.0.0",         "1.0.0+build.1",    "1.0.0+build.2", "1.0.0+build.10",
                             "1.0.0+build.x", "1.0.0+build.x.1", "1.0.1",         "1.2.0",
                             "1.10.0",        "2.0.0"};
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
    auto low = SemVer::parse(ascending[i]);
    auto high = SemVer::parse(ascending[i + 1]);
    ASSERT_TRUE(low && high);
    EXPECT_LT(*low, *high);
    EXPECT_GT(*high, *low);
    EXPECT_NE(*low, *high);
  }
}

// Build metadata counts for equality too, so 1.4.1 and 1.4.1+a differ.
TEST(SemVer, EqualOnlyWhenEveryPartIs) {
  EXPECT_EQ(*SemVer::parse("1.4.1-rc.1+b7"), *SemVer::parse("1.4.1-rc.1+b7"));
  EXPECT_NE(*SemVer::parse("1.4.1+a"), *SemVer::parse("1.4.1+b"));
  EXPECT_NE(*SemVer::parse("1.4.1"), *SemVer::parse("1.4.1+a"));
}

TEST(SemVer, ParsesAndPrintsBack) {
  // Leading zeros survive in build metadata: 001 prints back unchanged.
  for (const char* text : {"1.4.0", "10.20.30", "1.0.0-alpha.0.valid", "1.0.0-rc.1+build.001", "0.0.1+20130313144700"}) {
    SCOPED_TRACE(text);
    auto parsed = SemVer::parse(text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->to_string(), text);
  }
}

TEST(SemVer, RefusesMalformedVersions) {
  // A leading v is refused here, unlike in the manifest reader. Also refused are leading zeros in
  // numbers, empty identifiers, a control byte, a trailing space and a twenty-digit major.
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b",
                           "v1.2.3", "1.2.3-\x01", "1.2.3 ", "99999999999999999999.0.0"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(SemVer::parse(text).has_value());
  }
}

}  // namespace
}  // namespace fw
