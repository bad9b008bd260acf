// Reading the update server's answer, and RFC 3339 dates.
#include <gtest/gtest.h>

#include "framework/updater/release_manifest.hpp"

namespace fw::updater {
namespace {

TEST(ReleaseManifest, ReadsEveryField) {
  // The leading v is dropped from the version. 1796119200 is 2026-12-01T10:00:00Z in Unix seconds.
  auto manifest = parse_release_manifest(R"({"version":"v1.4.1","notes":"fixes","pub_date":"2026-12-01T10:00:00Z",
    "platforms":{"linux-x86_64":{"url":"https://u.example/a.deb","signature":"c2ln"}}})");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version.to_string(), "1.4.1");
  EXPECT_EQ(manifest->notes, "fixes");
  ASSERT_TRUE(manifest->pub_date);
  EXPECT_EQ(manifest->pub_date->unix_seconds, 1796119200);
  ASSERT_TRUE(manifest->platforms);
  EXPECT_EQ(manifest->platforms->at("linux-x86_64").url, "https://u.example/a.deb");
  EXPECT_EQ(manifest->platforms->at("linux-x86_64").signature, "c2ln");
}

TEST(ReleaseManifest, NameStandsForVersionAndLeadingVsGo) {
  // With no version field, name is read in its place and both leading v's are dropped. With no
  // platforms, the URL and signature come from the top level.
  auto manifest = parse_release_manifest(R"({"name":"vv2.0.0-rc.1","url":"https://u.example/p","signature":"s"})");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version.to_string(), "2.0.0-rc.1");
  EXPECT_EQ(manifest->url, "https://u.example/p");
  EXPECT_EQ(manifest->signature, "s");
}

TEST(ReleaseManifest, FailureTexts) {
  struct Case {
    std::string body;
    std::string error;  // exact, or a prefix when it ends with "*"
  } cases[] = {
      {R"({"url":"https://u.example/p","signature":"s"})", "missing field `version`"},
      {R"({"version":1,"url":"https://u.example/p","signature":"s"})", "invalid type for `version`: expected a string"},
      {R"({"version":"1.4","url":"https://u.example/p","signature":"s"})", "version \"1.4\" is not MAJOR.MINOR.PATCH"},
      {R"({"version":"1.4.1","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.4.1","url":"https://u.example/p"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"1.4.1","url":"https://u.example/p","signature":"s","pub_date":"yesterday"})",
       "invalid value for `pub_date`: *"},
      {R"({"version":"1.4.1","platforms":{"linux-x86_64":{"signature":"s"}}})",
       "invalid value for platform `linux-x86_64`: missing field `url`"},
      {R"({"version":"1.4.1","platforms":{"linux-x86_64":{"url":"https://u.example/p"}}})",
       "invalid value for platform `linux-x86_64`: missing field `signature`"},
      {R"({"version":"1.4.1","platforms":[]})", "invalid type for `platforms`: expected an object"},
      {R"({"version":"1.4.1","notes":5,"url":"https://u.example/p","signature":"s"})",
       "invalid type for `notes`: expected a string"},
      // The host's escape decodes to a byte that is not UTF-8: no host at all.
      {R"({"version":"1.4.1","url":"https://xn--%af-dma.example/","signature":"s"})",
       "invalid value for `url`: invalid URL `https://xn--%af-dma.example/`: Bad hostname"},
      {R"({"version":"1.4.1","platforms":{"linux-x86_64":{"url":"https://a%ED%A0%80.example/","signature":"s"}}})",
       "invalid value for platform `linux-x86_64`: invalid value for `url`: invalid URL "
       "`https://a%ED%A0%80.example/`: Bad hostname"},
      {"not json", "[json.exception.parse_error.101] *"},
      {"[]", "invalid type: expected a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto manifest = parse_release_manifest(c.body);
    ASSERT_FALSE(manifest.has_value());
    // A trailing * marks a prefix: it is cut off, and the error must start with what is left. This
    // covers texts whose tail is not fixed here, such as the JSON parser's message or the pub_date
    // detail.
    if (c.error.ends_with('*')) {
      EXPECT_TRUE(manifest.error().starts_with(c.error.substr(0, c.error.size() - 1))) << manifest.error();
    } else {
      EXPECT_EQ(manifest.error(), c.error);
    }
  }
}

// Lowercase t and z are accepted and fractional seconds are dropped. The offset is taken away to
// give UTC: 10:00+02:00 yields 1796112000, which is 7200 below the Z case, and midnight at -00:30
// lands 1800 seconds after midnight UTC on 2024-02-29.
TEST(Rfc3339, ParsesTheFormAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool ok;
    // This is unused when ok is false.
    std::int64_t seconds;
  } cases[] = {
      {"1970-01-01T00:00:00Z", true, 0},
      {"2026-12-01T10:00:00.123456789+02:00", true, 1796112000},
      {"2026-12-01t10:00:00z", true, 1796119200},
      {"2024-02-29T00:00:00-00:30", true, 1709166600},
      {"2023-02-29T00:00:00Z", false, 0},
      {"2026-12-01T10:00:00", false, 0},
      {"2026-12-01 10:00:00Z", false, 0},
      {"2026-12-01T24:00:00Z", false, 0},
      {"2026-12-01T10:00:00.Z", false, 0},
      {"2026-12-01T10:00:00+0200", false, 0},
      {"2026-12-01T10:00:00Zjunk", false, 0},
  };
  // The refused forms are: a leap day in 2023, no offset, a space in place of T, hour 24, a dot
  // with no digits, an offset without its colon, and text after the end.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_rfc3339(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok);
    // Seconds are compared only for forms that should parse. A wrong acceptance has already failed
    // the check above.
    if (parsed && c.ok) {
      EXPECT_EQ(parsed->unix_seconds, c.seconds);
    }
  }
}

}  // namespace
}  // namespace fw::updater
