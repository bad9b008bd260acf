// The configuration context: everything the application is built from, made once before the
// event loop starts and read-only afterwards (safe from any thread).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/base/semver.hpp"
#include "framework/core/window_config.hpp"

namespace fw {
namespace acl { class RuntimeAuthority; }
namespace assets { class EmbeddedAssets; struct RgbaImage; }

enum class PagePattern { Brownfield, Isolation };

struct SecurityConfig {
  std::string csp;  // sent as the Content-Security-Policy header of the packaged pages
  bool freeze_prototype = false;
  PagePattern pattern = PagePattern::Brownfield;
};

// What the bundle holds besides the binary. Records of the build and install layout: nothing
// reads them at run time (the icons are built into the binary, and the external binaries sit
// beside the executable, where the application finds them by name).
struct BundleConfig {
  std::vector<std::string> icons;
  std::vector<std::string> external_bin;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // also names the application data directory
  // The global through which pages call commands: window.<page_api_name>.invoke(name, args).
  std::string page_api_name;
  // The folder whose files the build compressed into the binary as the packaged assets; a
  // record of the build, read by nothing at run time (the pages come from the binary).
  std::string frontend_dist;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  BundleConfig bundle;
  // Settings of the facilities by facility name, each a JSON value in its own key order.
  nlohmann::ordered_json plugins = nlohmann::ordered_json::object();
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct Context {
  AppConfig config;
  std::shared_ptr<const assets::EmbeddedAssets> assets;
  std::shared_ptr<const assets::RgbaImage> default_window_icon;  // null when none
  PackageInfo package_info;
  std::shared_ptr<const acl::RuntimeAuthority> authority;
};

}  // namespace fw
