// The update facility as an application plugin ("updater"): reads its settings (endpoints and
// the minisign public key) from the configuration when the application is built, so a broken
// setting stops the build instead of surfacing at the first check. Settings are read-only
// afterwards and safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/core/plugin.hpp"

namespace fw::updater {

// A minisign public key: the algorithm "Ed", an 8-byte key id and a 32-byte Ed25519 key.
struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // templates with {{target}}, {{arch}}, {{current_version}}
  PublicKey pubkey;
};

// `pubkey_base64` is the base64 text of a minisign public key file (comment line, key line).
Result<PublicKey> parse_public_key(const std::string& pubkey_base64);
Result<UpdaterSettings> parse_updater_settings(const nlohmann::ordered_json& settings);

class UpdaterFacility final : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  Status initialize(AppHandle& app) override;
  const UpdaterSettings& settings() const { return settings_; }

 private:
  UpdaterSettings settings_;
};

}  // namespace fw::updater
