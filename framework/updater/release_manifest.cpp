/*
 * Turns an update server's JSON reply into a ReleaseManifest and stops at the first bad field,
 * with a message that names it. parse_release_manifest reads the version, the optional notes and
 * date, and then either the per-platform entries or the single top-level url and signature. The
 * helpers share its rule that a missing key and a JSON null count alike, while a present value of
 * the wrong type fails instead of being skipped.
 */
#include "framework/updater/release_manifest.hpp"

#include <nlohmann/json.hpp>

#include "framework/updater/http_client.hpp"

namespace fw::updater {
namespace {

using nlohmann::json;

// Absent or null gives an empty optional, so the caller can tell "not given" apart from a failure.
Result<std::optional<std::string>> optional_string(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(std::string("invalid type for `") + key + "`: expected a string");
  return std::optional<std::string>(it->get<std::string>());
}

// Unlike optional_string, absence fails here. The value must also pass normalize_url, and what is
// stored is the normalized form, not the text as sent.
Result<std::string> url_field(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fail(std::string("missing field `") + key + "`");
  if (!it->is_string()) return fail(std::string("invalid type for `") + key + "`: expected a URL string");
  auto url = normalize_url(it->get<std::string>());
  if (!url) return fail(std::string("invalid value for `") + key + "`: " + url.error());
  return *url;
}

Result<PlatformEntry> parse_entry(const json& entry) {
  if (!entry.is_object()) return fail("invalid type: expected an object with `url` and `signature`");
  PlatformEntry parsed;
  auto url = url_field(entry, "url");
  if (!url) return fail(url.error());
  parsed.url = *url;
  auto signature = entry.find("signature");
  if (signature == entry.end() || signature->is_null()) return fail("missing field `signature`");
  if (!signature->is_string()) return fail("invalid type for `signature`: expected a string");
  parsed.signature = signature->get<std::string>();
  return parsed;
}

}  // namespace

Result<ReleaseManifest> parse_release_manifest(std::string_view body) {
  json document;
  try {
    document = json::parse(body);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  if (!document.is_object()) return fail("invalid type: expected a JSON object");

  ReleaseManifest manifest;
  auto version = document.find("version");
  // "name" is read only when "version" is absent altogether; a null "version" is still found and
  // fails the string check below.
  if (version == document.end()) version = document.find("name");
  if (version == document.end()) return fail("missing field `version`");
  if (!version->is_string()) return fail("invalid type for `version`: expected a string");
  // The view points into `document`, which outlives it. Every leading 'v' is removed, so "vv1.2.3"
  // parses as "1.2.3".
  std::string_view version_text = version->get_ref<const std::string&>();
  while (version_text.starts_with('v')) version_text.remove_prefix(1);
  auto parsed_version = SemVer::parse(version_text);
  if (!parsed_version) return fail(parsed_version.error());
  manifest.version = *parsed_version;

  auto notes = optional_string(document, "notes");
  if (!notes) return fail(notes.error());
  manifest.notes = *notes;

  auto date = optional_string(document, "pub_date");
  if (!date) return fail(date.error());
  // A date that is present must parse; a malformed one fails the whole manifest instead of being
  // dropped.
  if (*date) {
    auto parsed_date = parse_rfc3339(**date);
    if (!parsed_date) return fail("invalid value for `pub_date`: " + parsed_date.error());
    manifest.pub_date = *parsed_date;
  }

  // When "platforms" is present and not null, the top-level "url" and "signature" are never read.
  if (auto platforms = document.find("platforms"); platforms != document.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return fail("invalid type for `platforms`: expected an object");
    std::map<std::string, PlatformEntry> entries;
    for (const auto& [key, value] : platforms->items()) {
      auto entry = parse_entry(value);
      // One bad entry fails the whole manifest.
      if (!entry) return fail("invalid value for platform `" + key + "`: " + entry.error());
      entries.emplace(key, std::move(*entry));
    }
    manifest.platforms = std::move(entries);
  } else {
    // This check comes first so that a missing url gets this message rather than url_field's.
    if (auto url = document.find("url"); url == document.end() || url->is_null()) {
      return fail("the `url` field was not set on the updater response");
    }
    auto url = url_field(document, "url");
    if (!url) return fail(url.error());
    manifest.url = *url;
    auto signature = optional_string(document, "signature");
    if (!signature) return fail(signature.error());
    // Any string passes, the empty one included; only an absent or null signature fails.
    if (!*signature) return fail("the `signature` field was not set on the updater response");
    manifest.signature = *signature;
  }
  return manifest;
}

}  // namespace fw::updater
