// Minisign's public-key and signature files, read by hand (no library reads them), and the
// check minisign itself makes: the key id, the signature over the bytes (the prehashed "ED"
// form over their BLAKE2b-512 hash, the legacy "Ed" form over the bytes themselves), then the
// global signature over the signature and the trusted comment. Pure functions; any thread.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "framework/base/result.hpp"

namespace fw::updater {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED"; false for the legacy "Ed"
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// Reads the text of a public-key file: an "untrusted comment:" line, then the key line.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);
// Reads the text of a signature file: untrusted comment, signature, trusted comment, global
// signature, one per line.
Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);
// Verifies `bytes` as minisign does; the failure says which check failed.
Status verify_minisign(std::span<const unsigned char> bytes, const MinisignPublicKey& key,
                       const MinisignSignature& signature);

// The BLAKE2b-512 hash that the prehashed form signs, fed piece by piece (as a download
// arrives). One thread at a time.
class MinisignHasher {
 public:
  using Digest = std::array<unsigned char, 64>;
  MinisignHasher();
  ~MinisignHasher();
  MinisignHasher(MinisignHasher&&) noexcept;
  MinisignHasher& operator=(MinisignHasher&&) noexcept;
  void update(std::span<const unsigned char> bytes);
  Digest digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Verifies a prehashed signature given the hash of the bytes instead of the bytes; the same
// checks and texts as verify_minisign. A legacy signature needs the bytes themselves and fails.
Status verify_minisign_digest(const MinisignHasher::Digest& digest, const MinisignPublicKey& key,
                              const MinisignSignature& signature);

}  // namespace fw::updater
