#include "framework/updater/update_verification.hpp"

#include <string>

#include "framework/base/base64.hpp"
#include "framework/base/semver.hpp"
#include "framework/updater/minisign.hpp"

namespace fw::updater {
namespace {

std::string_view without_leading_v(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  return text;
}

// Equal as semantic versions (every part, build metadata included) when both parse, else as text.
bool same_version(std::string_view a, std::string_view b) {
  auto left = SemVer::parse(a);
  auto right = SemVer::parse(b);
  if (left && right) return *left == *right;
  return a == b;
}

}  // namespace

std::string signed_version_of(std::string_view trusted_comment, bool& found) {
  found = false;
  while (true) {
    size_t tab = trusted_comment.find('\t');
    std::string_view field = trusted_comment.substr(0, tab);
    if (field.starts_with("version:")) {
      found = true;
      return std::string(without_leading_v(field.substr(8)));
    }
    if (tab == std::string_view::npos) return {};
    trusted_comment.remove_prefix(tab + 1);
  }
}

Status verify_update(std::span<const unsigned char> bytes, std::string_view pubkey_base64,
                     std::string_view signature_base64, std::string_view announced_version,
                     bool require_signed_version) {
  auto key_file = decode_base64(pubkey_base64);
  if (!key_file) return fail("the updater's public key cannot be decoded as base64");
  auto key = parse_minisign_public_key(*key_file);
  if (!key) return fail(key.error());

  auto signature_file = decode_base64(signature_base64);
  if (!signature_file) {
    return fail("The signature " + std::string(signature_base64) +
                " could not be decoded as base64. The signature must be the contents of the package's "
                "minisign signature file (.minisig).");
  }
  auto signature = parse_minisign_signature(*signature_file);
  if (!signature) return fail(signature.error());
  if (Status verified = verify_minisign(bytes, *key, *signature); !verified) return verified;

  bool found = false;
  std::string signed_version = signed_version_of(signature->trusted_comment, found);
  if (!found) {
    if (require_signed_version) {
      return fail("The update signature does not specify the version it was signed for, which "
                  "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
                  "`requireSignedVersion`.");
    }
    return {};
  }
  std::string_view announced = without_leading_v(announced_version);
  if (!same_version(signed_version, announced)) {
    return fail("The update was signed for version " + signed_version +
                " but the update endpoint announced version " + std::string(announced) +
                ". The endpoint response may have been tampered with to force installing a different release.");
  }
  return {};
}

}  // namespace fw::updater
