/*
 * Checks a downloaded update against a minisign public key and signature, each given as the base64
 * of a whole minisign file. It then ties the signature to the announced version through the
 * "version:" field of the trusted comment. verify_update does this over the full bytes.
 * read_update_signature and verify_update_digest split the work so that the bytes can be hashed
 * with MinisignHasher as they arrive. In both paths the version check runs only after the minisign
 * check has passed, because the trusted comment is covered by the global signature that check
 * verifies.
 */
#include "framework/updater/update_verification.hpp"

#include <string>

#include "framework/base/base64.hpp"
#include "framework/base/semver.hpp"
#include "framework/updater/minisign.hpp"

namespace fw::updater {
namespace {

// Every leading 'v' is removed, so "vv1.2.3" and "1.2.3" compare as the same.
std::string_view without_leading_v(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  return text;
}

// Equal as semantic versions (every part, build metadata included) when both parse, else as text.
bool same_version(std::string_view a, std::string_view b) {
  auto left = SemVer::parse(a);
  auto right = SemVer::parse(b);
  if (left && right) return *left == *right;
  // When either side is not a semantic version, only identical text matches, so "1.2" matches only
  // "1.2".
  return a == b;
}

}  // namespace

// Splits the comment at tabs and takes the first field that starts with "version:".
// "file:app.zip\tversion:v1.2.3" sets found and returns "1.2.3". A bare "version:" sets found and
// returns an empty string, which then fails against any non-empty announced version.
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

namespace {

// The version binding: a trusted comment that names a version must name the announced one.
Status check_signed_version(const MinisignSignature& signature, std::string_view announced_version,
                            bool require_signed_version) {
  bool found = false;
  std::string signed_version = signed_version_of(signature.trusted_comment, found);
  // A comment with no version field passes, unless the caller requires one.
  if (!found) {
    if (require_signed_version) {
      return fail("The update signature does not specify the version it was signed for, which "
                  "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
                  "`requireSignedVersion`.");
    }
    return {};
  }
  // The announced version loses its leading 'v's too, so a signed "v2.0.0" matches an announced
  // "2.0.0".
  std::string_view announced = without_leading_v(announced_version);
  if (!same_version(signed_version, announced)) {
    return fail("The update was signed for version " + signed_version +
                " but the update endpoint announced version " + std::string(announced) +
                ". The endpoint response may have been tampered with to force installing a different release.");
  }
  return {};
}

}  // namespace

Result<UpdateSignature> read_update_signature(std::string_view pubkey_base64, std::string_view signature_base64) {
  auto key_file = decode_base64(pubkey_base64);
  // The key is decoded and parsed before the signature, so a bad key is reported even when the
  // signature is also bad.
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
  return UpdateSignature{*key, std::move(*signature)};
}

Status verify_update(std::span<const unsigned char> bytes, std::string_view pubkey_base64,
                     std::string_view signature_base64, std::string_view announced_version,
                     bool require_signed_version) {
  auto read = read_update_signature(pubkey_base64, signature_base64);
  if (!read) return fail(read.error());
  // The signature is checked first, because the version check relies on trusted-comment text that
  // only this check covers.
  if (Status verified = verify_minisign(bytes, read->key, read->signature); !verified) return verified;
  return check_signed_version(read->signature, announced_version, require_signed_version);
}

Status verify_update_digest(const MinisignHasher::Digest& digest, const UpdateSignature& signed_update,
                            std::string_view announced_version, bool require_signed_version) {
  // The order matches verify_update. A legacy "Ed" signature fails here, because only the hash is
  // at hand.
  if (Status verified = verify_minisign_digest(digest, signed_update.key, signed_update.signature); !verified) {
    return verified;
  }
  return check_signed_version(signed_update.signature, announced_version, require_signed_version);
}

}  // namespace fw::updater
