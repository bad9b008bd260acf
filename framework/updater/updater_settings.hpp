// The update facility's settings: what the application's configuration gives (the endpoint
// templates and the verification key) and what its build fixes (installer kind, trusted
// certificates, package root, package name). Nothing here is read from the environment. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/base/result.hpp"
#include "framework/base/semver.hpp"

namespace fw::updater {

// The largest update package a build accepts unless it sets its own bound (1 GiB).
inline constexpr std::uint64_t kDefaultMaxPackageBytes = std::uint64_t{1} << 30;
// The largest release manifest accepted: a few kilobytes in practice.
inline constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{1} << 20;

// Fixed by the application's build, never by the user's environment.
struct BuildOptions {
  std::string installer_kind;  // "nsis", "msi", "deb", "rpm", "appimage"; anything else: "unknown"
  std::string ca_pem;          // the trusted certificates themselves (PEM text); empty: the system's store
  std::string dpkg_root;       // install into this root instead of the machine's own; empty: the machine
  std::uint64_t max_package_bytes = kDefaultMaxPackageBytes;  // a larger package is refused
  std::string deb_package = {};  // the name of the application's Debian package, which an update must carry
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // https templates, as the URL parser writes them
  std::string pubkey;                  // base64 of a minisign public-key file
  BuildOptions build;
  SemVer current_version;
};

// Reads the "updater" object of the configuration ("endpoints", "pubkey"). An endpoint whose
// scheme is not https is refused, so that the application cannot be built with one.
Result<UpdaterSettings> parse_updater_settings(const nlohmann::ordered_json& settings);

// The facility's own name and version, for the User-Agent.
inline constexpr const char* kUserAgent = "fw-updater/1.0.0";

}  // namespace fw::updater
