// What a check asks for: the endpoint with its placeholders filled in, and the platform keys
// looked up in the answer. Pure functions; any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/result.hpp"
#include "framework/updater/release_manifest.hpp"

namespace fw::updater {

// The installer kinds an installer build can record; anything else reads as "unknown".
bool is_known_installer_kind(std::string_view kind);

// The running version for a URL: control characters (0x00-0x1F, 0x7F) and "+" percent-encoded.
std::string encode_version_for_url(std::string_view version);

// Fills the placeholders into `normalized_endpoint` (as the URL parser writes it): first the
// percent-encoded forms ("%7B%7Bcurrent_version%7D%7D", ...), then the plain ones.
std::string fill_endpoint(std::string normalized_endpoint, std::string_view current_version, std::string_view target,
                          std::string_view arch, std::string_view bundle_type);

// The candidate keys of "platforms", in order: target-arch-kind (a known kind only), target-arch.
std::vector<std::string> platform_candidates(std::string_view target, std::string_view arch,
                                             std::string_view installer_kind);

// The entry of `platforms` for this build: the first of platform_candidates(target, arch,
// installer_kind) that is a key there; none fails with missing_platforms_text's text.
Result<PlatformEntry> select_platform(const std::map<std::string, PlatformEntry>& platforms, std::string_view target,
                                      std::string_view arch, std::string_view installer_kind);

// "None of the fallback platforms `["a", "b"]` were found in the response `platforms` object"
std::string missing_platforms_text(const std::vector<std::string>& candidates);

}  // namespace fw::updater
