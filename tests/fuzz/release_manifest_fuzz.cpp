// The release-manifest reader, on fuzzed JSON text. It accepts exactly what a reference
// reading of the documented rule accepts (an object; "version", else "name", a string that is a
// semantic version after its leading "v"s; "notes" and "pub_date" absent, null or strings,
// the date in RFC 3339 form; either "platforms", an object of objects each with a URL "url"
// and a string "signature", or else a top-level URL "url" and string "signature"). What it
// accepts keeps that promise: the version prints as a version that reads back equal, every
// URL is as the URL parser writes it, the fields are the document's, and exactly one of
// "platforms" or the top-level url and signature is set. Every URL it keeps is UTF-8 text (a
// host whose escapes decode to anything else, as "xn--%af-dma", is no host), so a manifest
// written back out from what was read reads back equal.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/updater/http_client.hpp"
#include "framework/updater/release_manifest.hpp"
#include "fuzz/fuzz_check.hpp"
#include "src/server/utf8_text.hpp"

namespace {

using fw::updater::DateTime;
using fw::updater::PlatformEntry;
using fw::updater::ReleaseManifest;
using nlohmann::json;

bool absent(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null();
}

bool optional_string_ok(const json& object, const char* key) { return absent(object, key) || object[key].is_string(); }

bool url_ok(const json& object, const char* key) {
  return !absent(object, key) && object[key].is_string() && fw::updater::normalize_url(object[key].get<std::string>());
}

bool reference_accepts(const json& document) {
  if (!document.is_object()) return false;
  const json* version = document.contains("version") ? &document["version"]
                        : document.contains("name")  ? &document["name"]
                                                     : nullptr;
  if (!version || !version->is_string()) return false;
  std::string_view text = version->get_ref<const std::string&>();
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  if (!fw::SemVer::parse(text)) return false;
  if (!optional_string_ok(document, "notes") || !optional_string_ok(document, "pub_date")) return false;
  if (!absent(document, "pub_date") && !fw::updater::parse_rfc3339(document["pub_date"].get<std::string>())) {
    return false;
  }
  if (!absent(document, "platforms")) {
    const json& platforms = document["platforms"];
    if (!platforms.is_object()) return false;
    for (const auto& entry : platforms) {
      if (!entry.is_object() || !url_ok(entry, "url") || absent(entry, "signature") || !entry["signature"].is_string()) {
        return false;
      }
    }
    return true;
  }
  return url_ok(document, "url") && !absent(document, "signature") && document["signature"].is_string();
}

// Days from 1970-01-01 to a civil date and back (the proleptic Gregorian calendar).
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  auto doe = static_cast<unsigned>(days - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

std::string format_rfc3339(const DateTime& time) {
  std::int64_t local = time.unix_seconds + std::int64_t{time.offset_minutes} * 60;
  std::int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  std::int64_t seconds = local - days * 86400;
  std::int64_t year;
  unsigned month, day;
  civil_from_days(days, year, month, day);
  char text[64];
  int length = std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(year),
                             month, day, static_cast<long long>(seconds / 3600),
                             static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  std::string out(text, static_cast<size_t>(length));
  if (time.nanoseconds) {
    std::snprintf(text, sizeof text, ".%09u", time.nanoseconds);
    out += text;
  }
  if (time.offset_minutes == 0) return out + "Z";
  int offset = time.offset_minutes < 0 ? -time.offset_minutes : time.offset_minutes;
  std::snprintf(text, sizeof text, "%c%02d:%02d", time.offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return out + text;
}

bool same_time(const std::optional<DateTime>& a, const std::optional<DateTime>& b) {
  if (!a || !b) return !a && !b;
  return a->unix_seconds == b->unix_seconds && a->nanoseconds == b->nanoseconds &&
         a->offset_minutes == b->offset_minutes;
}

bool same_platforms(const std::optional<std::map<std::string, PlatformEntry>>& a,
                    const std::optional<std::map<std::string, PlatformEntry>>& b) {
  if (!a || !b) return !a && !b;
  if (a->size() != b->size()) return false;
  for (const auto& [key, entry] : *a) {
    auto it = b->find(key);
    if (it == b->end() || it->second.url != entry.url || it->second.signature != entry.signature) return false;
  }
  return true;
}

void check_normalized(const std::string& url) {
  auto again = fw::updater::normalize_url(url);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == url);
}

bool urls_are_text(const ReleaseManifest& manifest) {
  if (!manifest.platforms) return brivel::is_valid_utf8(*manifest.url);
  for (const auto& [key, entry] : *manifest.platforms) {
    if (!brivel::is_valid_utf8(entry.url)) return false;
  }
  return true;
}

json written_out(const ReleaseManifest& manifest) {
  json out = {{"version", manifest.version.to_string()}};
  if (manifest.notes) out["notes"] = *manifest.notes;
  if (manifest.pub_date) out["pub_date"] = format_rfc3339(*manifest.pub_date);
  if (manifest.platforms) {
    json platforms = json::object();
    for (const auto& [key, entry] : *manifest.platforms) {
      platforms[key] = {{"url", entry.url}, {"signature", entry.signature}};
    }
    out["platforms"] = platforms;
  } else {
    out["url"] = *manifest.url;
    out["signature"] = *manifest.signature;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto manifest = fw::updater::parse_release_manifest(body);

  json document = json::parse(body, nullptr, false);
  bool expected = !document.is_discarded() && reference_accepts(document);
  FUZZ_CHECK(manifest.has_value() == expected);
  if (!manifest) return 0;

  auto version = fw::SemVer::parse(manifest->version.to_string());
  FUZZ_CHECK(version.has_value() && *version == manifest->version);
  FUZZ_CHECK(manifest->platforms.has_value() != manifest->url.has_value());
  FUZZ_CHECK(manifest->url.has_value() == manifest->signature.has_value());
  FUZZ_CHECK(manifest->notes == (absent(document, "notes") ? std::nullopt
                                                           : std::optional<std::string>(document["notes"].get<std::string>())));
  FUZZ_CHECK(manifest->pub_date.has_value() == !absent(document, "pub_date"));
  if (manifest->platforms) {
    const json& platforms = document["platforms"];
    FUZZ_CHECK(manifest->platforms->size() == platforms.size());
    for (const auto& [key, entry] : *manifest->platforms) {
      FUZZ_CHECK(platforms.contains(key));
      FUZZ_CHECK(entry.signature == platforms[key]["signature"].get<std::string>());
      FUZZ_CHECK(entry.url == *fw::updater::normalize_url(platforms[key]["url"].get<std::string>()));
      check_normalized(entry.url);
    }
  } else {
    FUZZ_CHECK(*manifest->signature == document["signature"].get<std::string>());
    FUZZ_CHECK(*manifest->url == *fw::updater::normalize_url(document["url"].get<std::string>()));
    check_normalized(*manifest->url);
  }

  FUZZ_CHECK(urls_are_text(*manifest));
  auto again = fw::updater::parse_release_manifest(written_out(*manifest).dump());
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->version == manifest->version);
  FUZZ_CHECK(again->notes == manifest->notes);
  FUZZ_CHECK(same_time(again->pub_date, manifest->pub_date));
  FUZZ_CHECK(same_platforms(again->platforms, manifest->platforms));
  FUZZ_CHECK(again->url == manifest->url);
  FUZZ_CHECK(again->signature == manifest->signature);
  return 0;
}
