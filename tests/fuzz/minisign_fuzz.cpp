// Minisign key and signature files and the verifier. The first byte picks one of two modes.
//
// 'F' (fully fuzzed): the key file, the signature file and the bytes all come from the input,
// split at "\n%%\n". Whatever parses reads back equal from a canonical re-serialisation, and
// the verifier agrees with a reference check written here straight on libsodium. A pass with
// fuzzed files can only come from a real signature (the seeds carry some made by the minisign
// tool); then flipping any one bit of the bytes must turn it into a failure.
//
// Anything else (signed): a key pair fixed at start-up signs the input's "signed" bytes under
// its trusted comment, in the prehashed "ED" or the legacy "Ed" form; the files are written as
// minisign writes them and then edited by the input (bytes set, inserted, erased, flipped).
// Unedited files read back exactly what was written and verify the signed bytes. Edited or
// not, a pass means the bytes are the signed ones and the key, the signature and the trusted
// comment are the ones really made (the key id, signed by nothing, may be relabelled alike in
// both files); and the verifier agrees with the reference.
//   byte 1: bit 0 prehashed, bit 1 check the signed bytes (else the other bytes), bit 2 CRLF
//           line endings, bit 3 no final line ending;
//   then, split at "\n%%\n": signed bytes, trusted comment, other bytes, edits (4 bytes each:
//   op and file, position low, position high, value).
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/updater/minisign.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

using fw::updater::MinisignPublicKey;
using fw::updater::MinisignSignature;

constexpr std::string_view kSeparator = "\n%%\n";

struct KeyPair {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
};

const KeyPair& fixed_key_pair() {
  static const KeyPair pair = [] {
    if (sodium_init() < 0) std::abort();
    KeyPair made;
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<unsigned char>(0x5A ^ (i * 7));
    crypto_sign_seed_keypair(made.public_key.data(), made.secret_key.data(), seed.data());
    made.key_id = {0x1D, 0x2C, 0x3B, 0x4A, 0x59, 0x68, 0x77, 0x86};
    return made;
  }();
  return pair;
}

std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

std::string base64(std::span<const unsigned char> bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

template <size_t N>
void append(std::vector<unsigned char>& out, const std::array<unsigned char, N>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

std::string key_file(const MinisignPublicKey& key, std::string_view eol, bool final_eol) {
  std::vector<unsigned char> raw = {'E', 'd'};
  append(raw, key.key_id);
  append(raw, key.key);
  return "untrusted comment: minisign public key\n" + base64(raw) + (final_eol ? std::string(eol) : "");
}

std::string signature_file(const MinisignSignature& signature, std::string_view eol, bool final_eol) {
  std::vector<unsigned char> raw = {'E', static_cast<unsigned char>(signature.prehashed ? 'D' : 'd')};
  append(raw, signature.key_id);
  append(raw, signature.signature);
  std::string e(eol);
  return "untrusted comment: signature from minisign secret key" + e + base64(raw) + e +
         "trusted comment: " + signature.trusted_comment + e + base64(signature.global_signature) +
         (final_eol ? e : "");
}

bool same(const MinisignPublicKey& a, const MinisignPublicKey& b) { return a.key_id == b.key_id && a.key == b.key; }

bool same(const MinisignSignature& a, const MinisignSignature& b) {
  return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

// The check as minisign describes it, on libsodium directly and in one piece.
bool reference_verify(std::span<const unsigned char> bytes, const MinisignPublicKey& key,
                      const MinisignSignature& signature) {
  if (signature.key_id != key.key_id) return false;
  std::array<unsigned char, 64> hash{};
  std::span<const unsigned char> signed_part = bytes;
  if (signature.prehashed) {
    crypto_generichash(hash.data(), hash.size(), bytes.data(), bytes.size(), nullptr, 0);
    signed_part = hash;
  }
  if (crypto_sign_verify_detached(signature.signature.data(), signed_part.data(), signed_part.size(),
                                  key.key.data()) != 0) {
    return false;
  }
  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  return crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                     key.key.data()) == 0;
}

// Parses are checked against a canonical re-serialisation, in both line-ending forms (the LF
// form only where the comment does not end in CR, which that form would take as the ending).
void check_round_trip(const MinisignPublicKey& key) {
  for (std::string_view eol : {"\n", "\r\n"}) {
    auto again = fw::updater::parse_minisign_public_key(key_file(key, eol, true));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(same(*again, key));
  }
}

void check_round_trip(const MinisignSignature& signature) {
  FUZZ_CHECK(signature.trusted_comment.find('\n') == std::string::npos);
  for (std::string_view eol : {"\n", "\r\n"}) {
    if (eol == "\n" && signature.trusted_comment.ends_with('\r')) continue;
    auto again = fw::updater::parse_minisign_signature(signature_file(signature, eol, true));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(same(*again, signature));
  }
}

std::vector<std::string_view> split(std::string_view input, size_t parts) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < parts) {
    size_t at = input.find(kSeparator);
    if (at == std::string_view::npos) break;
    out.push_back(input.substr(0, at));
    input.remove_prefix(at + kSeparator.size());
  }
  out.push_back(input);
  out.resize(parts);
  return out;
}

void fully_fuzzed(std::string_view input) {
  auto parts = split(input, 3);
  auto key = fw::updater::parse_minisign_public_key(parts[0]);
  auto signature = fw::updater::parse_minisign_signature(parts[1]);
  if (key) check_round_trip(*key);
  if (signature) check_round_trip(*signature);
  if (!key || !signature) return;
  std::string bytes(parts[2]);
  bool passed = fw::updater::verify_minisign(bytes_of(bytes), *key, *signature).has_value();
  FUZZ_CHECK(passed == reference_verify(bytes_of(bytes), *key, *signature));
  if (!passed) return;
  // A real signature covers every bit of the bytes and nothing past them.
  for (size_t bit = 0; bit < bytes.size() * 8; bit += 1 + bytes.size() / 2) {
    bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
    FUZZ_CHECK(!fw::updater::verify_minisign(bytes_of(bytes), *key, *signature));
    bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
  }
  bytes += '\0';
  FUZZ_CHECK(!fw::updater::verify_minisign(bytes_of(bytes), *key, *signature));
}

void apply_edits(std::string& key_text, std::string& signature_text, std::string_view edits) {
  for (size_t i = 0; i + 4 <= edits.size(); i += 4) {
    unsigned op = static_cast<unsigned char>(edits[i]);
    std::string& text = (op & 1) ? key_text : signature_text;
    size_t position = static_cast<unsigned char>(edits[i + 1]) | (static_cast<unsigned char>(edits[i + 2]) << 8);
    char value = edits[i + 3];
    switch ((op >> 1) & 3) {
      case 0:
        if (!text.empty()) text[position % text.size()] = value;
        break;
      case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(position % (text.size() + 1)), value); break;
      case 2:
        if (!text.empty()) text.erase(position % text.size(), 1);
        break;
      default:
        if (!text.empty()) text[position % text.size()] ^= static_cast<char>(1 << (value & 7));
        break;
    }
  }
}

void signed_mode(std::string_view input) {
  if (input.empty()) return;
  unsigned flags = static_cast<unsigned char>(input[0]);
  auto parts = split(input.substr(1), 4);
  std::string_view signed_bytes = parts[0], comment_text = parts[1], other_bytes = parts[2], edits = parts[3];
  bool prehashed = flags & 1, check_signed = flags & 2, final_eol = !(flags & 8);
  std::string_view eol = (flags & 4) ? "\r\n" : "\n";
  // minisign's trusted comment is one line: no line feed, and no CR where it would end the line.
  std::string comment;
  for (char c : comment_text) {
    if (c != '\n') comment += c;
  }
  while (comment.ends_with('\r')) comment.pop_back();

  const KeyPair& pair = fixed_key_pair();
  MinisignPublicKey key;
  key.key_id = pair.key_id;
  key.key = pair.public_key;
  MinisignSignature made;
  made.prehashed = prehashed;
  made.key_id = pair.key_id;
  made.trusted_comment = comment;
  std::array<unsigned char, 64> hash{};
  std::span<const unsigned char> to_sign = bytes_of(signed_bytes);
  if (prehashed) {
    crypto_generichash(hash.data(), hash.size(), to_sign.data(), to_sign.size(), nullptr, 0);
    to_sign = hash;
  }
  crypto_sign_detached(made.signature.data(), nullptr, to_sign.data(), to_sign.size(), pair.secret_key.data());
  std::vector<unsigned char> global(made.signature.begin(), made.signature.end());
  global.insert(global.end(), comment.begin(), comment.end());
  crypto_sign_detached(made.global_signature.data(), nullptr, global.data(), global.size(), pair.secret_key.data());

  std::string key_text = key_file(key, eol, final_eol);
  std::string signature_text = signature_file(made, eol, final_eol);
  apply_edits(key_text, signature_text, edits);
  bool edited = edits.size() >= 4;

  auto parsed_key = fw::updater::parse_minisign_public_key(key_text);
  auto parsed_signature = fw::updater::parse_minisign_signature(signature_text);
  if (!edited) {
    FUZZ_CHECK(parsed_key.has_value() && same(*parsed_key, key));
    FUZZ_CHECK(parsed_signature.has_value() && same(*parsed_signature, made));
  }
  if (parsed_key) check_round_trip(*parsed_key);
  if (parsed_signature) check_round_trip(*parsed_signature);
  if (!parsed_key || !parsed_signature) return;

  std::string_view bytes = check_signed ? signed_bytes : other_bytes;
  bool passed = fw::updater::verify_minisign(bytes_of(bytes), *parsed_key, *parsed_signature).has_value();
  FUZZ_CHECK(passed == reference_verify(bytes_of(bytes), *parsed_key, *parsed_signature));
  if (!edited && check_signed) FUZZ_CHECK(passed);
  if (passed) {
    FUZZ_CHECK(bytes == signed_bytes);
    // The key id is a label, signed by nothing: edited alike in both files it still passes.
    FUZZ_CHECK(parsed_key->key == key.key);
    FUZZ_CHECK(parsed_signature->key_id == parsed_key->key_id);
    MinisignSignature relabelled = made;
    relabelled.key_id = parsed_key->key_id;
    FUZZ_CHECK(same(*parsed_signature, relabelled));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  if (input[0] == 'F') {
    fully_fuzzed(input.substr(1));
  } else {
    signed_mode(input.substr(1));
  }
  return 0;
}
