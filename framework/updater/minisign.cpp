/*
 * Parses minisign public-key and signature files and checks their Ed25519 signatures with
 * libsodium. Each file's base64 lines are decoded into fixed-size fields. A check first compares
 * key ids, then verifies the signature and then the global signature over the signature and the
 * trusted comment. An "ED" signature covers the bytes' BLAKE2b hash, and an "Ed" signature covers
 * the bytes themselves. MinisignHasher builds that hash piece by piece, so verify_minisign_digest
 * can check an "ED" signature without the bytes being held; libsodium is initialised lazily, once
 * per process.
 */
#include "framework/updater/minisign.hpp"

#include "framework/base/base64.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <sodium.h>

namespace fw::updater {
namespace {

// Only the first line must start with kUntrusted; the text after kTrusted becomes the trusted
// comment exactly as written.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Splits into lines, accepting "\n" and "\r\n" endings; a final line without an ending counts.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // Example: "a\r\nb" gives "a" and "b"; "a\n" gives only "a", because the loop stops once
    // nothing is left; "\n\n" gives two empty lines.
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string hex_key_id(const std::array<unsigned char, 8>& id) {
  // minisign prints the id as a little-endian 64-bit number in upper-case hex.
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // Runs from byte 7 down to byte 0, so the last byte prints first: bytes AB 00 00 00 00 00 00 01
  // (index 7 down to 0) give "AB00000000000001".
  for (int i = 7; i >= 0; --i) {
    out += digits[id[i] >> 4];
    out += digits[id[i] & 0xF];
  }
  return out;
}

bool ensure_sodium() {
  // The static local is initialised once, even across threads; a failed initialisation stays
  // failed for the rest of the process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) {
    return fail("invalid minisign public key: expected an untrusted comment line and a key line");
  }
  auto raw = decode_base64(lines[1]);
  if (!raw) return fail("invalid minisign public key: the key line is not base64");
  // 42 bytes are 2 algorithm bytes, an 8-byte key id and a 32-byte Ed25519 key; lines after the
  // second are ignored.
  if (raw->size() != 42) return fail("invalid minisign public key: the key has the wrong length");
  if (raw->compare(0, 2, "Ed") != 0) return fail("unsupported minisign public key algorithm");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return fail("invalid minisign signature: expected untrusted comment, signature, trusted comment and "
                "global signature lines");
  }
  auto raw = decode_base64(lines[1]);
  // 74 bytes are 2 algorithm bytes, an 8-byte key id and a 64-byte signature.
  if (!raw || raw->size() != 74) return fail("invalid minisign signature: the signature line is malformed");
  MinisignSignature signature;
  // "ED" marks a signature over the hash and "Ed" one over the raw bytes; any other pair is
  // refused.
  if (raw->compare(0, 2, "ED") == 0) {
    signature.prehashed = true;
  } else if (raw->compare(0, 2, "Ed") != 0) {
    return fail("unsupported minisign signature algorithm");
  }
  std::memcpy(signature.key_id.data(), raw->data() + 2, 8);
  std::memcpy(signature.signature.data(), raw->data() + 10, 64);
  // The comment is kept without its line ending, which is exactly the text the global signature is
  // checked against; lines after the fourth are ignored.
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) {
    return fail("invalid minisign signature: the global signature line is malformed");
  }
  std::memcpy(signature.global_signature.data(), global->data(), 64);
  return signature;
}

namespace {

// The checks after the key id, over the message that the signature's form signs.
Status verify_signed_message(const unsigned char* message, size_t length, const MinisignPublicKey& key,
                             const MinisignSignature& signature) {
  if (crypto_sign_verify_detached(signature.signature.data(), message, length, key.key.data()) != 0) {
    return fail("signature verification failed");
  }
  // The trusted comment is covered by the global signature, made over the signature and the
  // comment together, so neither can be swapped for another's.
  std::vector<unsigned char> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(), global_message.size(),
                                  key.key.data()) != 0) {
    return fail("comment signature verification failed");
  }
  return {};
}

Status check_key_id(const MinisignPublicKey& key, const MinisignSignature& signature) {
  // Both verify functions pass through here before any libsodium call, so the library is ready
  // whichever one is used first.
  if (!ensure_sodium()) return fail("libsodium could not be initialised");
  if (signature.key_id != key.key_id) {
    return fail("the signature was made with key " + hex_key_id(signature.key_id) + " but the public key is " +
                hex_key_id(key.key_id));
  }
  return {};
}

}  // namespace

struct MinisignHasher::State {
  crypto_generichash_state hash;
};

MinisignHasher::MinisignHasher() : state_(std::make_unique<State>()) {
  ensure_sodium();
  // An unkeyed hash whose output length is the Digest's size, the same hash that verify_minisign
  // computes for an "ED" signature.
  crypto_generichash_init(&state_->hash, nullptr, 0, std::tuple_size_v<Digest>);
}

MinisignHasher::~MinisignHasher() = default;
MinisignHasher::MinisignHasher(MinisignHasher&&) noexcept = default;
MinisignHasher& MinisignHasher::operator=(MinisignHasher&&) noexcept = default;

void MinisignHasher::update(std::span<const unsigned char> bytes) {
  // Fed in slices: the length argument of older libsodium builds is narrower than a span's.
  constexpr size_t kSlice = size_t{1} << 30;
  // Example: a 3 GiB span is fed as three slices of 1 GiB each; the last slice is shorter when the
  // size is not a multiple.
  for (size_t at = 0; at < bytes.size(); at += kSlice) {
    crypto_generichash_update(&state_->hash, bytes.data() + at, std::min(kSlice, bytes.size() - at));
  }
}

MinisignHasher::Digest MinisignHasher::digest() {
  Digest out{};
  // Finishes the hash state, so this call comes after every update.
  crypto_generichash_final(&state_->hash, out.data(), out.size());
  return out;
}

Status verify_minisign(std::span<const unsigned char> bytes, const MinisignPublicKey& key,
                       const MinisignSignature& signature) {
  if (Status known = check_key_id(key, signature); !known) return known;
  if (signature.prehashed) {
    // Hashing the whole span in one update gives the same digest as feeding it in pieces.
    MinisignHasher hasher;
    hasher.update(bytes);
    auto digest = hasher.digest();
    return verify_signed_message(digest.data(), digest.size(), key, signature);
  }
  return verify_signed_message(bytes.data(), bytes.size(), key, signature);
}

Status verify_minisign_digest(const MinisignHasher::Digest& digest, const MinisignPublicKey& key,
                              const MinisignSignature& signature) {
  if (Status known = check_key_id(key, signature); !known) return known;
  // A legacy signature signs the raw bytes, and a digest of them cannot take their place.
  if (!signature.prehashed) return fail("a legacy minisign signature cannot be verified from a hash of the bytes");
  return verify_signed_message(digest.data(), digest.size(), key, signature);
}

}  // namespace fw::updater
