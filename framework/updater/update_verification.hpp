// Verification of a downloaded package against the configured key and the record's signature,
// with the version binding: a trusted comment that names a version must name the offered one.
// Pure function; any thread.
#pragma once

#include <span>
#include <string_view>

#include "framework/base/result.hpp"
#include "framework/updater/minisign.hpp"

namespace fw::updater {

// `pubkey_base64` and `signature_base64` are standard base64 of a minisign public-key file
// and of a minisign signature file; `announced_version` is the endpoint's version.
// `require_signed_version` makes a trusted comment without a version field fail.
Status verify_update(std::span<const unsigned char> bytes, std::string_view pubkey_base64,
                     std::string_view signature_base64, std::string_view announced_version,
                     bool require_signed_version = false);

// The key and the signature of an update, read before its bytes arrive, so that a prehashed
// signature can be checked against a hash made while downloading.
struct UpdateSignature {
  MinisignPublicKey key;
  MinisignSignature signature;
};
// Fails with the texts of verify_update for a key or signature that cannot be read.
Result<UpdateSignature> read_update_signature(std::string_view pubkey_base64, std::string_view signature_base64);

// verify_update's checks for a prehashed signature, given the BLAKE2b-512 hash of the bytes.
Status verify_update_digest(const MinisignHasher::Digest& digest, const UpdateSignature& signed_update,
                            std::string_view announced_version, bool require_signed_version = false);

// The version named by a trusted comment ("version:" field among its TAB-separated fields,
// leading "v" removed), or empty when it names none.
std::string signed_version_of(std::string_view trusted_comment, bool& found);

}  // namespace fw::updater
