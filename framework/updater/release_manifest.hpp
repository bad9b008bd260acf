// The update server's answer to a check: the offered release, read from JSON. Pure; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "framework/base/result.hpp"
#include "framework/base/semver.hpp"
#include "framework/updater/rfc3339.hpp"

namespace fw::updater {

struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct ReleaseManifest {
  SemVer version;  // "version" (or "name"), leading "v" removed
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<std::string> url;        // used only without "platforms"
  std::optional<std::string> signature;  // used only without "platforms"
};

// Reads the body of a check response; the failure is the JSON reader's or the field's text.
// Without "platforms", a missing "url" or "signature" fails here.
Result<ReleaseManifest> parse_release_manifest(std::string_view body);

}  // namespace fw::updater
