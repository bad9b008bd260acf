// The minisign reader and verifier against keys and signatures made by the minisign tool.
#include <gtest/gtest.h>

#include "framework/base/base64.hpp"
#include "framework/updater/minisign.hpp"
#include "unit/updater/update_test_support.hpp"

namespace fw::updater {
namespace {

using fw::decode_base64;
using update_test::bytes_of;
using update_test::SigningKey;

// Both helpers dereference the parse results unchecked, so they only suit input known to be well
// formed: SigningKey hands out the key and signature base64-encoded, and they are decoded to their
// text before parsing.
MinisignPublicKey key_of(const SigningKey& key) { return *parse_minisign_public_key(*decode_base64(key.public_key())); }
MinisignSignature signature_of(const std::string& b64) { return *parse_minisign_signature(*decode_base64(b64)); }

TEST(Minisign, VerifiesBothSignatureFormsMadeByTheTool) {
  SigningKey key;
  const std::string message = "the package bytes\n";
  // With legacy false the tool writes a prehashed signature, which the parser flags as prehashed;
  // with legacy true it signs the bytes themselves. The trusted comment reads back unchanged in
  // both forms.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
    auto signature = signature_of(key.sign(message, "trusted text", legacy));
    EXPECT_EQ(signature.prehashed, !legacy);
    EXPECT_EQ(signature.trusted_comment, "trusted text");
    EXPECT_TRUE(verify_minisign(bytes_of(message), key_of(key), signature).has_value());
  }
}

// The hash made piece by piece as a download arrives verifies as the whole bytes do.
MinisignHasher::Digest digest_in_pieces(const std::string& bytes, size_t piece) {
  MinisignHasher hasher;
  // A piece size that does not divide the length leaves a shorter last piece, because substr stops
  // at the end of the text.
  for (size_t at = 0; at < bytes.size(); at += piece) {
    auto part = bytes_of(std::string_view(bytes).substr(at, piece));
    hasher.update(part);
  }
  return hasher.digest();
}

TEST(Minisign, AHashFedInPiecesVerifiesAPrehashedSignature) {
  SigningKey key, stranger;
  std::string message;
  // This builds 23890 bytes, so a piece of 4096 gives five full pieces and a last one of 3410.
  for (int i = 0; i < 5000; ++i) message += std::to_string(i) + ";";
  auto signature = signature_of(key.sign(message, "version:1.4.1"));
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, message.size()}) {
    SCOPED_TRACE(piece);
    EXPECT_TRUE(verify_minisign_digest(digest_in_pieces(message, piece), key_of(key), signature).has_value());
  }
  // The same refusals, with the same texts, as over the bytes.
  EXPECT_EQ(verify_minisign_digest(digest_in_pieces(message + "!", 64), key_of(key), signature).error(),
            "signature verification failed");
  // The key id is checked first. Only the fixed start of the error is compared, because the rest
  // of the text depends on the key.
  EXPECT_TRUE(verify_minisign_digest(digest_in_pieces(message, 64), key_of(stranger), signature)
                  .error()
                  .starts_with("the signature was made with key "));
  // Changing only the trusted comment leaves the main signature valid, so the refusal must come
  // from the comment's own signature.
  auto altered = signature;
  altered.trusted_comment = "version:9.9.9";
  EXPECT_EQ(verify_minisign_digest(digest_in_pieces(message, 64), key_of(key), altered).error(),
            "comment signature verification failed");
  // A legacy signature is over the bytes themselves: a hash cannot stand in for them.
  auto legacy = signature_of(key.sign(message, "version:1.4.1", true));
  // Only the refusal is checked here, not its text.
  EXPECT_FALSE(verify_minisign_digest(digest_in_pieces(message, 64), key_of(key), legacy));
}

TEST(Minisign, RefusesOtherBytesAnotherKeyAndAnAlteredComment) {
  SigningKey key, stranger;
  auto signature = signature_of(key.sign("right bytes", "version:1.0.0"));

  auto other_bytes = verify_minisign(bytes_of("wrong bytes"), key_of(key), signature);
  ASSERT_FALSE(other_bytes);
  EXPECT_EQ(other_bytes.error(), "signature verification failed");

  auto other_key = verify_minisign(bytes_of("right bytes"), key_of(stranger), signature);
  ASSERT_FALSE(other_key);
  EXPECT_TRUE(other_key.error().starts_with("the signature was made with key ")) << other_key.error();

  // A stranger's key with our key id still fails on the signature itself.
  auto forged_id = key_of(stranger);
  // Copying our key id onto the stranger's key gets it past the id comparison, which leaves the
  // signature check to refuse it.
  forged_id.key_id = key_of(key).key_id;
  EXPECT_EQ(verify_minisign(bytes_of("right bytes"), forged_id, signature).error(), "signature verification failed");

  auto altered = signature;
  altered.trusted_comment = "version:9.9.9";
  auto comment = verify_minisign(bytes_of("right bytes"), key_of(key), altered);
  ASSERT_FALSE(comment);
  EXPECT_EQ(comment.error(), "comment signature verification failed");
}

TEST(Minisign, ReadsFilesWithWindowsLineEndings) {
  SigningKey key;
  std::string file = *decode_base64(key.sign("bytes", "c"));
  std::string crlf;
  // Every line end becomes \r\n, the last one included. The parser must still find four lines and
  // keep \r out of the trusted comment.
  for (char c : file) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  auto signature = parse_minisign_signature(crlf);
  ASSERT_TRUE(signature) << signature.error();
  EXPECT_EQ(signature->trusted_comment, "c");
  EXPECT_TRUE(verify_minisign(bytes_of("bytes"), key_of(key), *signature).has_value());
}

TEST(Minisign, RefusesMalformedFiles) {
  SigningKey key;
  std::string good = *decode_base64(key.sign("bytes", "c"));
  auto lines_of = [](const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Any text after the last line end is dropped, but the file ends with one, so all four lines
    // are kept.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) lines.push_back(text.substr(start, end - start));
    return lines;
  };
  auto lines = lines_of(good);
  ASSERT_EQ(lines.size(), 4u);
  // Each entry breaks one thing in an otherwise good file. The lines run: untrusted comment,
  // signature, trusted comment, global signature.
  const std::vector<std::string> bad = {
      "",
      lines[0] + "\n" + lines[1] + "\n",                                       // no trusted part
      "comment: x\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n",    // wrong first line
      lines[0] + "\n" + lines[1] + "\n" + "comment: x\n" + lines[3] + "\n",    // wrong third line
      lines[0] + "\n" + "!!!!\n" + lines[2] + "\n" + lines[3] + "\n",           // signature not base64
      lines[0] + "\n" + lines[1].substr(4) + "\n" + lines[2] + "\n" + lines[3] + "\n",  // short signature
      lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + "AAAA\n",           // short global signature
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(parse_minisign_signature(bad[i]).has_value());
  }
  std::string key_file = *decode_base64(key.public_key());
  EXPECT_TRUE(parse_minisign_public_key(key_file).has_value());
  // The key file without its first line is refused, and so is one whose key line is far too short
  // to hold a key.
  EXPECT_FALSE(parse_minisign_public_key(key_file.substr(key_file.find('\n') + 1)).has_value());
  EXPECT_FALSE(parse_minisign_public_key("untrusted comment: x\nRWQ=\n").has_value());
}

}  // namespace
}  // namespace fw::updater
