#include "framework/base/base64.hpp"

#include <sodium.h>

#include <algorithm>

namespace fw {
namespace {

bool in_alphabet(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  // libsodium's decoder computes a byte's value with signed arithmetic, so bytes from 0x80 up
  // pass as digits ("aGVs\xe8G8=" decodes to "hello"). Refuse them before it sees the text.
  if (!std::ranges::all_of(text, [](char c) { return in_alphabet(static_cast<unsigned char>(c)); })) {
    return fail("invalid base64 text");
  }
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return fail("invalid base64 text");
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace fw
