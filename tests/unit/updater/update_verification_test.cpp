// Verification of a package with the version binding of the trusted comment.
#include <gtest/gtest.h>

#include "framework/updater/update_verification.hpp"
#include "unit/updater/update_test_support.hpp"

namespace fw::updater {
namespace {

using update_test::bytes_of;
using update_test::SigningKey;

const char* kMismatch =
    "The update was signed for version {signed} but the update endpoint announced version {announced}. The endpoint "
    "response may have been tampered with to force installing a different release.";

// Fills both placeholders of kMismatch, and the result must equal verify_update's error exactly
// because the table compares it with EXPECT_EQ. The counts 8 and 11 are the lengths of "{signed}"
// and "{announced}". For example, mismatch("1.4.2", "1.4.1") yields "The update was signed for
// version 1.4.2 but the update endpoint announced version 1.4.1. The endpoint ...".
std::string mismatch(const std::string& signed_version, const std::string& announced) {
  std::string text = kMismatch;
  text.replace(text.find("{signed}"), 8, signed_version);
  text.replace(text.find("{announced}"), 11, announced);
  return text;
}

// Every case signs the same package bytes, so only the trusted comment and the announced version
// decide the verdict. Fields are separated by tabs, and only the first field that begins with
// "version:" counts. A leading "v" is dropped on either side, so "vv1.4.1" still matches 1.4.1.
// Build metadata and prerelease tags take part in the comparison. Non-semver values are accepted
// when they are equal.
TEST(UpdateVerification, VersionBinding) {
  SigningKey key;
  const std::string package = "package";
  struct Case {
    std::string comment;
    std::string announced;
    std::string error;  // empty: passes
  } cases[] = {
      {"timestamp:1\tfile:p.deb\tversion:1.4.1", "1.4.1", ""},
      {"version:v1.4.1", "1.4.1", ""},
      {"version:1.4.1", "vv1.4.1", ""},
      {"version:1.4.1+b1", "1.4.1+b1", ""},
      {"version:1.4.2", "1.4.1", mismatch("1.4.2", "1.4.1")},
      {"version:1.4.1+b1", "1.4.1+b2", mismatch("1.4.1+b1", "1.4.1+b2")},
      {"version:1.4.1-rc.1", "1.4.1", mismatch("1.4.1-rc.1", "1.4.1")},
      {"version:not-semver", "not-semver", ""},
      {"version:not-semver", "1.4.1", mismatch("not-semver", "1.4.1")},
      {"timestamp:1\tfile:p.deb", "1.4.1", ""},        // no version field: accepted
      {"file:p.deb\tversions:1.0.0", "1.4.1", ""},     // only a field that begins with "version:" counts
      {"version:1.4.1\tversion:2.0.0", "1.4.1", ""},   // the first one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment + " / " + c.announced);
    auto verdict = verify_update(bytes_of(package), key.public_key(), key.sign(package, c.comment), c.announced);
    if (c.error.empty()) {
      // The streamed error() is evaluated only when the expectation fails, so it is never read
      // from a verdict that holds a value.
      EXPECT_TRUE(verdict.has_value()) << verdict.error();
    } else {
      // ASSERT rather than EXPECT, so error() is never read from a verdict that succeeded.
      ASSERT_FALSE(verdict.has_value());
      EXPECT_EQ(verdict.error(), c.error);
    }
  }
}

TEST(UpdateVerification, ARequiredVersionFieldThatIsMissingFails) {
  SigningKey key;
  // The fifth argument makes a missing version field fatal. The same kind of comment without it
  // ("timestamp:1\tfile:p.deb" in the table) passes.
  auto verdict = verify_update(bytes_of("p"), key.public_key(), key.sign("p", "timestamp:1"), "1.0.0", true);
  ASSERT_FALSE(verdict);
  EXPECT_EQ(verdict.error(),
            "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
            "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.");
}

TEST(UpdateVerification, LegacySignaturesPassAndOtherBytesOrKeysFail) {
  SigningKey key, stranger;
  // A signature made with sign's third argument set to true, which this test calls legacy, still
  // verifies against the announced version.
  EXPECT_TRUE(verify_update(bytes_of("p"), key.public_key(), key.sign("p", "version:1.0.0", true), "1.0.0"));
  // The signature covers "p" but the bytes are "q", so verification fails with a fixed text.
  EXPECT_EQ(verify_update(bytes_of("q"), key.public_key(), key.sign("p", "version:1.0.0"), "1.0.0").error(),
            "signature verification failed");
  // Only the prefix is checked, because the rest of the message goes on to name the key.
  EXPECT_TRUE(verify_update(bytes_of("p"), stranger.public_key(), key.sign("p", "version:1.0.0"), "1.0.0")
                  .error()
                  .starts_with("the signature was made with key"));
}

TEST(UpdateVerification, ASignatureThatIsNotBase64SaysSo) {
  SigningKey key;
  // The undecodable signature is quoted back inside the error text.
  auto verdict = verify_update(bytes_of("p"), key.public_key(), "not base64!", "1.0.0");
  ASSERT_FALSE(verdict);
  EXPECT_EQ(verdict.error(),
            "The signature not base64! could not be decoded as base64. The signature must be the contents of the "
            "package's minisign signature file (.minisig).");
}

}  // namespace
}  // namespace fw::updater
