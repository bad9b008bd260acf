/*
 * Makes the session key by filling 32 bytes from a random source, writing them as hex, and then
 * zeroing the raw bytes. The source is a parameter, so session_key_from can take another filler;
 * make_session_key uses getrandom.
 */
#include "src/server/session_key.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>

#include <sodium.h>

#include "framework/base/os_error.hpp"

namespace brivel {

std::string hex_encode(std::span<const unsigned char> bytes) {
  // sodium_bin2hex needs room for its NUL: 32 bytes need 65 characters, and 64 remain after the
  // pop.
  std::string text(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), bytes.data(), bytes.size());
  text.pop_back();  // the terminating NUL that sodium_bin2hex writes
  return text;
}

fw::Result<std::string> session_key_from(const RandomSource& fill) {
  std::array<unsigned char, kSessionKeyBytes> bytes{};
  fw::Status filled = fill(bytes);
  if (!filled) return fw::fail(filled.error());
  std::string key = hex_encode(bytes);
  // Only the raw bytes are wiped; the hex text lives on in `key`.
  sodium_memzero(bytes.data(), bytes.size());
  return key;
}

fw::Status system_random(std::span<unsigned char> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Blocks only until the kernel's pool is first initialised, early in boot.
    ssize_t got = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fw::fail(fw::os_error_text(errno));
    }
    // getrandom may return fewer bytes than asked; the loop continues from `done`.
    done += static_cast<std::size_t>(got);
  }
  return {};
}

fw::Result<std::string> make_session_key() { return session_key_from(system_random); }

}  // namespace brivel
