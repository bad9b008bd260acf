/*
 * Turns compile-time constants into the one fw::Context the shell starts from. That context holds
 * the app and main-window configuration, the embedded asset table, a window icon decoded from the
 * embedded ICO, the parsed package version and a shared runtime authority. build_generated_context
 * does the assembly and generated_context_thread_main only forwards to it. Failures are handled
 * unevenly: an icon that will not decode is logged and leaves the icon null, while a version that
 * will not parse throws std::runtime_error through unwrap. updater_build_options separately packs
 * the build constants and the embedded CA bytes for the update facility.
 */
#include "config/app_config.hpp"

#include <cstdio>
#include <stdexcept>

#include "brivel_app_icon_ico.hpp"
#include "brivel_packaged_assets.hpp"
#include "brivel_update_ca_pem.hpp"
#include "config/command_grants.hpp"
#include "framework/assets/ico.hpp"
#include "framework/base/diagnostics.hpp"

namespace brivel::config {
namespace {

// The main window opens at 1400x900 and cannot be shrunk below 900x600. Its title bar is an
// overlay with the title hidden, and the window controls are placed at (14, 24).
fw::WindowConfig main_window() {
  fw::WindowConfig window;
  window.label = std::string(kMainWindowLabel);
  window.create = true;
  window.url = "index.html";
  window.title = std::string(kProductName);
  window.width = 1400;
  window.height = 900;
  window.min_width = 900;
  window.min_height = 600;
  window.center = false;
  window.drag_drop_enabled = false;
  window.zoom_hotkeys_enabled = false;
  window.allow_link_preview = true;
  window.general_autofill_enabled = true;
  window.title_bar_style = fw::TitleBarStyle::Overlay;
  window.hidden_title = true;
  window.traffic_light_position = fw::LogicalPosition{14, 24};
  return window;
}

// The updater settings use ordered_json, so their keys keep the order endpoints, then pubkey.
fw::AppConfig app_config() {
  fw::AppConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);
  config.page_api_name = std::string(kPageApiName);
  config.frontend_dist = "./loading";
  config.windows.push_back(main_window());
  config.security.csp = std::string(kContentSecurityPolicy);
  config.security.freeze_prototype = false;
  config.security.pattern = fw::PagePattern::Brownfield;
  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  config.bundle.external_bin = {"binaries/brivel-node"};
  nlohmann::ordered_json updater = nlohmann::ordered_json::object();
  updater["endpoints"] = nlohmann::ordered_json::array({std::string(kUpdateEndpoint)});
  updater["pubkey"] = std::string(kUpdatePublicKey);
  config.plugins["updater"] = std::move(updater);
  return config;
}

// The window icon comes from the application icon carried in the binary. A missing or
// unreadable icon only costs the window its icon.
std::shared_ptr<const fw::assets::RgbaImage> default_window_icon() {
  // No toolkit-independent icon metric exists here; the size falls back like a zero metric.
  int size = icon_size_from_metric(0);
  // With a metric of 0 the requested size is 32.
  auto image = fw::assets::decode_ico(brivel_app_icon_ico(), static_cast<uint32_t>(size));
  if (!image) {
    fw::diagnostics::line("warning: failed to load the default window icon from the application icon resource: " +
                          image.error());
    // A null icon is the accepted result here; the caller stores it as is.
    return nullptr;
  }
  return std::make_shared<const fw::assets::RgbaImage>(std::move(*image));
}

// Throws with the caller's label in front, for example "invalid package version: " followed by the
// parser's error.
template <class T>
T unwrap(fw::Result<T> result, const char* what) {
  if (!result) throw std::runtime_error(std::string(what) + ": " + result.error());
  return std::move(*result);
}

}  // namespace

// Each call wraps the embedded data in a new table.
fw::assets::EmbeddedAssets packaged_assets() { return fw::assets::EmbeddedAssets(brivel_packaged_assets()); }

fw::updater::BuildOptions updater_build_options() {
  // The CA bytes are copied into a std::string; empty bytes give an empty string.
  auto ca = brivel_update_ca_pem();  // embedded at build time; empty: the system's store
  return fw::updater::BuildOptions{std::string(build::kInstallerKind),
                                   std::string(reinterpret_cast<const char*>(ca.data()), ca.size()),
                                   std::string(build::kDpkgRoot), build::kUpdateMaxPackageBytes,
                                   std::string(build::kDebPackage)};
}

// For example, 48 gives 48, while 0 or any negative metric gives 32.
int icon_size_from_metric(int metric) { return metric > 0 ? metric : 32; }

fw::Context build_generated_context(fw::assets::EmbeddedAssets assets) {
  fw::Context context;
  context.config = app_config();
  context.assets = std::make_shared<const fw::assets::EmbeddedAssets>(std::move(assets));
  context.default_window_icon = default_window_icon();
  context.package_info.name = std::string(kProductName);
  // A version string that fails to parse makes build_generated_context throw.
  context.package_info.version = unwrap(fw::SemVer::parse(kVersion), "invalid package version");
  context.package_info.authors = "Brivel";
  context.package_info.description = "Brivel desktop app";
  context.package_info.crate_name = "brivel-desktop";
  // The authority is built once per context and shared read-only.
  context.authority = std::make_shared<const fw::acl::RuntimeAuthority>(build_runtime_authority());
  return context;
}

fw::Context generated_context_thread_main(fw::assets::EmbeddedAssets assets) {
  return build_generated_context(std::move(assets));
}

}  // namespace brivel::config
