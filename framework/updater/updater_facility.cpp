#include "framework/updater/updater_facility.hpp"

#include <sodium.h>

#include "framework/core/app_handle.hpp"
#include "framework/core/context.hpp"

namespace fw::updater {
namespace {

// Decoded base64 is never longer than its text, so a buffer of the text's size always suffices.
// Blanks, CR and LF inside the text are skipped.
Result<std::vector<unsigned char>> base64_decode(std::string_view text) {
  std::vector<unsigned char> bytes(text.size());
  size_t length = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), " \n\r", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return fail("invalid base64");
  }
  // Trims the buffer to the bytes actually written.
  bytes.resize(length);
  return bytes;
}

}  // namespace

Result<PublicKey> parse_public_key(const std::string& pubkey_base64) {
  auto file = base64_decode(pubkey_base64);
  if (!file) return fail("the updater's public key is not base64");
  std::string text(file->begin(), file->end());
  // The key file is a comment line followed by the key line; a bare key line also serves.
  std::string key_line = text;
  // A first line that is not an untrusted comment means the whole text is taken as the key line.
  if (auto newline = text.find('\n'); newline != std::string::npos && text.starts_with("untrusted comment:")) {
    key_line = text.substr(newline + 1);
  }
  while (!key_line.empty() && (key_line.back() == '\n' || key_line.back() == '\r')) key_line.pop_back();
  auto key = base64_decode(key_line);
  // The 42 bytes are 2 for the algorithm tag, 8 for the key id and 32 for the key. Any other
  // length is refused.
  if (!key || key->size() != 42) return fail("the updater's public key is not a minisign public key");
  if ((*key)[0] != 'E' || (*key)[1] != 'd') return fail("the updater's public key uses an unsupported algorithm");
  PublicKey parsed;
  // Bytes 2 to 9 are the key id, and bytes 10 to 41 the key.
  std::copy(key->begin() + 2, key->begin() + 10, parsed.key_id.begin());
  std::copy(key->begin() + 10, key->end(), parsed.key.begin());
  return parsed;
}

Result<UpdaterSettings> parse_updater_settings(const nlohmann::ordered_json& settings) {
  if (!settings.is_object()) return fail("the updater settings are missing");
  UpdaterSettings parsed;
  auto endpoints = settings.find("endpoints");
  // An endpoints array that is absent, of another type or empty is refused here, so the facility
  // never holds an empty endpoint list.
  if (endpoints == settings.end() || !endpoints->is_array() || endpoints->empty()) {
    return fail("the updater needs at least one endpoint");
  }
  for (const auto& endpoint : *endpoints) {
    if (!endpoint.is_string()) return fail("an updater endpoint is not a string");
    std::string url = endpoint.get<std::string>();
    // Packages are verified by signature, but the offer itself must not be tampered with either.
    if (!url.starts_with("https://")) return fail("updater endpoints must use https: " + url);
    parsed.endpoints.push_back(std::move(url));
  }
  auto pubkey = settings.find("pubkey");
  if (pubkey == settings.end() || !pubkey->is_string()) return fail("the updater needs a public key");
  auto key = parse_public_key(pubkey->get<std::string>());
  if (!key) return fail(key.error());
  parsed.pubkey = *key;
  return parsed;
}

Status UpdaterFacility::initialize(AppHandle& app) {
  // Runs before any base64 is decoded.
  if (sodium_init() < 0) return fail("libsodium could not be initialised");
  const auto& plugins = app.config().plugins;
  auto entry = plugins.find("updater");
  if (entry == plugins.end()) return fail("the updater settings are missing");
  auto parsed = parse_updater_settings(*entry);
  if (!parsed) return fail(parsed.error());
  settings_ = std::move(*parsed);
  return {};
}

}  // namespace fw::updater
