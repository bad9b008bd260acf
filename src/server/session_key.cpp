#include "src/server/session_key.hpp"

#include <array>

#include <sodium.h>

namespace brivel {

std::string hex_encode(std::span<const unsigned char> bytes) {
  std::string text(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), bytes.data(), bytes.size());
  text.pop_back();  // the terminating NUL that sodium_bin2hex writes
  return text;
}

fw::Result<std::string> make_session_key() {
  // sodium_init is idempotent and thread-safe; it fails only when the system offers no
  // secure random source.
  if (sodium_init() < 0) return fw::fail("failed to initialise the secure random source");
  std::array<unsigned char, kSessionKeyBytes> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::string key = hex_encode(bytes);
  sodium_memzero(bytes.data(), bytes.size());
  return key;
}

}  // namespace brivel
