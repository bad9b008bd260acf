// The check request's URL and the platform keys looked up in the answer.
#include <gtest/gtest.h>

#include "framework/updater/http_client.hpp"
#include "framework/updater/update_request.hpp"

namespace fw::updater {
namespace {

// Only the plus sign and control bytes are percent-encoded. In the second case `+` becomes %2B
// while `-` and `.` stay. In the third, NUL, 0x1F and 0x7F become %00, %1F and %7F, and the space
// passes through; the explicit length 6 keeps the embedded NUL in the string.
TEST(UpdateRequest, VersionEncodesControlCharactersAndPlus) {
  EXPECT_EQ(encode_version_for_url("1.4.0"), "1.4.0");
  EXPECT_EQ(encode_version_for_url("1.4.0-rc.1+build.7"), "1.4.0-rc.1%2Bbuild.7");
  EXPECT_EQ(encode_version_for_url(std::string("1\x00\x1f\x7f x", 6)), "1%00%1F%7F x");
}

// Placeholders are found both literally and in percent-encoded form (%7B%7B...%7D%7D), and every
// occurrence is filled. Only current_version is encoded, so "1.4.0+b" lands as 1.4.0%2Bb. An
// endpoint without placeholders comes back unchanged.
TEST(UpdateRequest, FillsEncodedAndPlainPlaceholders) {
  struct Case {
    std::string endpoint, expected;
  } cases[] = {
      {"https://u.example/update/{{target}}/{{arch}}/{{current_version}}",
       "https://u.example/update/linux/x86_64/1.4.0%2Bb"},
      {"https://u.example/update/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D",
       "https://u.example/update/linux/x86_64/1.4.0%2Bb"},
      {"https://u.example/{{bundle_type}}?v={{current_version}}&again={{current_version}}",
       "https://u.example/deb?v=1.4.0%2Bb&again=1.4.0%2Bb"},
      {"https://u.example/latest.json", "https://u.example/latest.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    // The arguments after the endpoint are version, target, arch and installer kind.
    EXPECT_EQ(fill_endpoint(c.endpoint, "1.4.0+b", "linux", "x86_64", "deb"), c.expected);
  }
  // An empty kind and an unrecognized one such as flatpak both fill {{bundle_type}} with
  // "unknown", while "deb" is put in as given.
  EXPECT_EQ(fill_endpoint("https://u.example/{{bundle_type}}", "1.0.0", "linux", "x86_64", ""),
            "https://u.example/unknown");
  EXPECT_EQ(fill_endpoint("https://u.example/{{bundle_type}}", "1.0.0", "linux", "x86_64", "flatpak"),
            "https://u.example/unknown");
}

// The template goes through normalize_url first, so this checks that the braces survive
// normalization well enough for fill_endpoint to still find them, and that the scheme comes back
// through the out-parameter.
TEST(UpdateRequest, TheConfiguredTemplateSurvivesTheUrlParser) {
  std::string scheme;
  auto normalized = normalize_url("https://get.brivel.app/update/{{target}}/{{arch}}/{{current_version}}", &scheme);
  ASSERT_TRUE(normalized) << normalized.error();
  EXPECT_EQ(scheme, "https");
  EXPECT_EQ(fill_endpoint(*normalized, "1.4.0", "linux", "x86_64", ""), "https://get.brivel.app/update/linux/x86_64/1.4.0");
}

// Candidates run from most specific to least. A kind-qualified key is added only for kinds shown
// here as known (deb, nsis, msi); an empty or unrecognized kind such as snap leaves just
// target-arch.
TEST(UpdateRequest, PlatformCandidates) {
  using Keys = std::vector<std::string>;
  EXPECT_EQ(platform_candidates("linux", "x86_64", "deb"), (Keys{"linux-x86_64-deb", "linux-x86_64"}));
  EXPECT_EQ(platform_candidates("linux", "x86_64", ""), (Keys{"linux-x86_64"}));
  EXPECT_EQ(platform_candidates("linux", "x86_64", "snap"), (Keys{"linux-x86_64"}));
  EXPECT_EQ(platform_candidates("windows", "x86_64", "nsis"), (Keys{"windows-x86_64-nsis", "windows-x86_64"}));
  EXPECT_EQ(platform_candidates("windows", "x86_64", "msi"), (Keys{"windows-x86_64-msi", "windows-x86_64"}));
  // The text quotes the candidates as a JSON-style array, in the order tried.
  EXPECT_EQ(missing_platforms_text({"linux-x86_64-deb", "linux-x86_64"}),
            "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response "
            "`platforms` object");
}

TEST(UpdateRequest, SelectsTheFirstCandidatePresent) {
  using Platforms = std::map<std::string, PlatformEntry>;
  const Platforms both = {{"linux-x86_64-deb", {"https://u.example/deb", "D"}},
                          {"linux-x86_64", {"https://u.example/plain", "P"}},
                          {"linux-aarch64-deb", {"https://u.example/arm", "A"}}};
  struct Case {
    Platforms platforms;
    std::string kind;
    std::string expected_signature;  // empty: none is chosen
  } cases[] = {
      {both, "deb", "D"},
      {both, "", "P"},
      {both, "snap", "P"},  // an unknown kind is not looked up, even when a key spells it
      {both, "rpm", "P"},
      {{{"linux-x86_64-deb", {"https://u.example/deb", "D"}}}, "deb", "D"},
      {{{"linux-x86_64-deb", {"https://u.example/deb", "D"}}}, "", ""},
      {{{"linux-x86_64-snap", {"https://u.example/snap", "S"}}}, "snap", ""},
      {{{"Linux-x86_64", {"https://u.example/case", "C"}}}, "", ""},
      {{}, "deb", ""},
  };
  // Keys are matched exactly. A lone deb entry is missed when the kind is empty, a snap key is
  // never consulted, and a capitalized Linux key does not match lowercase linux.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    auto chosen = select_platform(c.platforms, "linux", "x86_64", c.kind);
    if (c.expected_signature.empty()) {
      ASSERT_FALSE(chosen);
      // When nothing matches, the error is exactly the missing-platforms text for the same
      // candidate list.
      EXPECT_EQ(chosen.error(), missing_platforms_text(platform_candidates("linux", "x86_64", c.kind)));
    } else {
      ASSERT_TRUE(chosen) << chosen.error();
      EXPECT_EQ(chosen->signature, c.expected_signature);
    }
  }
}

// The byte 0xFF is swapped for a three-byte sequence instead of throwing, and the inner quote of
// a"b is escaped with a backslash.
TEST(UpdateRequest, MissingPlatformTextReplacesBytesThatAreNotUtf8) {
  std::string text;
  EXPECT_NO_THROW(text = missing_platforms_text({"li\xffnux-x86_64", "a\"b"}));
  EXPECT_EQ(text, "None of the fallback platforms `[\"li\xEF\xBF\xBDnux-x86_64\", \"a\\\"b\"]` were found in the "
                  "response `platforms` object");
  // The same replacement applies to keys built from a target that holds the bad byte.
  auto chosen = select_platform({}, "li\xffnux", "x86_64", "deb");
  ASSERT_FALSE(chosen);
  EXPECT_NE(chosen.error().find("li\xEF\xBF\xBDnux-x86_64-deb"), std::string::npos);
}

// Known codes get their reason phrase; an unregistered one such as 299 gets a fixed placeholder
// after the number.
TEST(UpdateRequest, StatusTexts) {
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

}  // namespace
}  // namespace fw::updater
