/*
 * Reads the configuration's "updater" object into settings that hold the endpoints and the
 * public-key text. Each endpoint goes through normalize_url and must come out with the https
 * scheme. The key is kept as the base64 text it arrived as, and the build options are left at
 * their defaults.
 */
#include "framework/updater/updater_settings.hpp"

#include "framework/updater/http_client.hpp"

namespace fw::updater {

Result<UpdaterSettings> parse_updater_settings(const nlohmann::ordered_json& settings) {
  UpdaterSettings parsed;
  if (!settings.is_object()) return fail("the updater settings must be a JSON object");
  // A missing or null "endpoints" leaves the list empty without failing. Updater::create refuses
  // such settings later.
  if (auto endpoints = settings.find("endpoints"); endpoints != settings.end() && !endpoints->is_null()) {
    if (!endpoints->is_array()) return fail("the updater `endpoints` must be an array of URLs");
    for (const auto& endpoint : *endpoints) {
      if (!endpoint.is_string()) return fail("an updater endpoint is not a string");
      std::string scheme;
      auto url = normalize_url(endpoint.get<std::string>(), &scheme);
      if (!url) return fail(url.error());
      // The offer names the package and its signature; only a verified channel may carry it.
      if (scheme != "https") {
        return fail("The updater endpoint `" + endpoint.get<std::string>() +
                    "` does not use the https scheme; only https endpoints are allowed.");
      }
      // The normalized form is stored, not the configured text.
      parsed.endpoints.push_back(std::move(*url));
    }
  }
  auto pubkey = settings.find("pubkey");
  if (pubkey == settings.end() || !pubkey->is_string()) return fail("the updater `pubkey` must be a string");
  // Not decoded here: a malformed key shows up only when an update is verified.
  parsed.pubkey = pubkey->get<std::string>();
  return parsed;
}

}  // namespace fw::updater
