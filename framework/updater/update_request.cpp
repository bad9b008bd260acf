/*
 * Builds what an update check sends and what it looks up. fill_endpoint puts the running version,
 * target, arch and installer kind into the endpoint template. platform_candidates and
 * select_platform pick the manifest entry for this build, trying the most specific key first. An
 * installer kind outside the fixed list becomes "unknown" in the URL and is left out of the
 * candidate keys.
 */
#include "framework/updater/update_request.hpp"

#include <array>

#include <nlohmann/json.hpp>

namespace fw::updater {
namespace {

void replace_all(std::string& text, std::string_view pattern, std::string_view value) {
  // The search resumes after the inserted value, so a value that contains the pattern is not
  // replaced again and the loop ends.
  for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + value.size())) {
    text.replace(at, pattern.size(), value);
  }
}

}  // namespace

bool is_known_installer_kind(std::string_view kind) {
  // The match is exact and case-sensitive, so "DEB" is not known.
  static constexpr std::array<std::string_view, 5> kKinds = {"nsis", "msi", "deb", "rpm", "appimage"};
  for (auto known : kKinds) {
    if (kind == known) return true;
  }
  return false;
}

std::string encode_version_for_url(std::string_view version) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : version) {
    // Form-style query decoding reads "+" as a space, so "1.0.0+build" becomes "1.0.0%2Bbuild".
    // Bytes 0x80 and above pass through unchanged.
    if (c < 0x20 || c == 0x7F || c == '+') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string fill_endpoint(std::string endpoint, std::string_view current_version, std::string_view target,
                          std::string_view arch, std::string_view bundle_type) {
  std::string version = encode_version_for_url(current_version);
  std::string kind = is_known_installer_kind(bundle_type) ? std::string(bundle_type) : "unknown";
  const std::array<std::pair<std::string_view, std::string_view>, 4> values = {
      std::pair<std::string_view, std::string_view>{"current_version", version},
      {"target", target},
      {"arch", arch},
      {"bundle_type", kind}};
  for (const auto& [name, value] : values) replace_all(endpoint, "%7B%7B" + std::string(name) + "%7D%7D", value);
  for (const auto& [name, value] : values) replace_all(endpoint, "{{" + std::string(name) + "}}", value);
  return endpoint;
}

std::vector<std::string> platform_candidates(std::string_view target, std::string_view arch,
                                             std::string_view installer_kind) {
  std::string base = std::string(target) + "-" + std::string(arch);
  std::vector<std::string> keys;
  // For "linux", "x86_64" and "deb" the keys are ["linux-x86_64-deb", "linux-x86_64"]; an unknown
  // kind leaves only "linux-x86_64".
  if (is_known_installer_kind(installer_kind)) keys.push_back(base + "-" + std::string(installer_kind));
  keys.push_back(base);
  return keys;
}

Result<PlatformEntry> select_platform(const std::map<std::string, PlatformEntry>& platforms, std::string_view target,
                                      std::string_view arch, std::string_view installer_kind) {
  auto candidates = platform_candidates(target, arch, installer_kind);
  for (const auto& key : candidates) {
    if (auto it = platforms.find(key); it != platforms.end()) return it->second;
  }
  return fail(missing_platforms_text(candidates));
}

std::string missing_platforms_text(const std::vector<std::string>& candidates) {
  std::string list = "[";
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (i) list += ", ";
    // A key that is not UTF-8 gets the replacement character for its bad bytes: the text is
    // for a message, and the default would throw out of the caller's check instead.
    list += nlohmann::json(candidates[i]).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  // Each key is written as a JSON string, with quotes and escapes, and the keys keep the order in
  // which they were tried.
  list += "]";
  return "None of the fallback platforms `" + list + "` were found in the response `platforms` object";
}

}  // namespace fw::updater
