// The compiled-in configuration.
#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "framework/acl/runtime_authority.hpp"
#include "framework/base/base64.hpp"
#include "framework/assets/ico.hpp"
#include "framework/updater/minisign.hpp"
#include "framework/updater/updater_settings.hpp"

namespace brivel::config {
namespace {

// The context is built once, on first use, by a function-local static. Every test below shares it,
// so the generated context and its packaged assets are assembled only once per test binary, and
// the returned reference stays valid for the life of the process.
const fw::Context& context() {
  static const fw::Context built = build_generated_context(packaged_assets());
  return built;
}

// Identity is checked twice: once in the config strings, and once in the package info. The package
// info's version is parsed, so "1.4.0" must yield major 1, minor 4 and an empty prerelease part.
TEST(Config, Identity) {
  const auto& c = context().config;
  EXPECT_EQ(c.product_name, "Brivel");
  EXPECT_EQ(c.version, "1.4.0");
  EXPECT_EQ(c.identifier, "app.brivel.desktop");
  EXPECT_EQ(c.page_api_name, "brivel");
  EXPECT_EQ(c.frontend_dist, "./loading");
  const auto& p = context().package_info;
  EXPECT_EQ(p.version.to_string(), "1.4.0");
  EXPECT_EQ(p.version.major, 1u);
  EXPECT_EQ(p.version.minor, 4u);
  EXPECT_TRUE(p.version.pre.empty());
  EXPECT_EQ(p.description, "Brivel desktop app");
  EXPECT_EQ(p.crate_name, "brivel-desktop");
}

// The one configured window is "main" at 1400 by 900 with a 900 by 600 floor. Its maximums and
// position are empty optionals, and its title bar overlays the content with the title hidden.
TEST(Config, OneMainWindowNotCentredWithAMinimumAndNoMaximum) {
  const auto& windows = context().config.windows;
  ASSERT_EQ(windows.size(), 1u);
  const fw::WindowConfig& w = windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Brivel");
  EXPECT_EQ(w.width, 1400);
  EXPECT_EQ(w.height, 900);
  EXPECT_EQ(w.min_width, 900);
  EXPECT_EQ(w.min_height, 600);
  EXPECT_FALSE(w.max_width.has_value());
  EXPECT_FALSE(w.max_height.has_value());
  EXPECT_FALSE(w.x.has_value());
  EXPECT_FALSE(w.center);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.visible && w.decorations);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.drag_drop_enabled ||
               w.zoom_hotkeys_enabled);
  EXPECT_EQ(w.title_bar_style, fw::TitleBarStyle::Overlay);
  EXPECT_TRUE(w.hidden_title);
}

TEST(Config, ContentSecurityPolicy) {
  const std::string& csp = context().config.security.csp;
  EXPECT_EQ(csp.size(), 342u);
  std::vector<std::string> directives;
  // Splits on the two-byte separator "; ". Each later piece starts two bytes past the previous
  // separator, and the last piece runs to the end of the string, so "a; b" gives "a" and "b".
  for (size_t start = 0;;) {
    size_t end = csp.find("; ", start);
    directives.push_back(csp.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  // Thirteen directives are expected, but only five positions are checked by value. Reordering the
  // policy changes which directive each index names.
  ASSERT_EQ(directives.size(), 13u);
  EXPECT_EQ(directives[0], "default-src 'self'");
  EXPECT_EQ(directives[3], "style-src 'self' https://fonts.googleapis.com");
  EXPECT_EQ(directives[5], "font-src 'self' https://fonts.gstatic.com");
  EXPECT_EQ(directives[7], "connect-src ipc: http://ipc.localhost");
  EXPECT_EQ(directives[12], "frame-ancestors 'none'");
  EXPECT_FALSE(context().config.security.freeze_prototype);
}

// The updater entry must have exactly two members, with "endpoints" first in iteration order. The
// key must pass three checks: the settings parser, base64 decoding, and the minisign parser
// applied to the decoded key file.
TEST(Config, UpdaterSettingsListEndpointsThenAKeyThatParses) {
  const auto& plugins = context().config.plugins;
  ASSERT_EQ(plugins.size(), 1u);
  const auto& updater = plugins.at("updater");
  ASSERT_EQ(updater.size(), 2u);
  EXPECT_EQ(updater.begin().key(), "endpoints");
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  std::string endpoint = updater["endpoints"][0];
  EXPECT_EQ(endpoint.size(), 69u);
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/update/{{target}}/{{arch}}/{{current_version}}"));
  std::string pubkey = updater["pubkey"];
  EXPECT_EQ(pubkey.size(), 152u);
  EXPECT_TRUE(fw::updater::parse_updater_settings(updater).has_value());
  auto key_file = fw::decode_base64(pubkey);
  ASSERT_TRUE(key_file.has_value());
  EXPECT_TRUE(fw::updater::parse_minisign_public_key(*key_file).has_value());
}

// The default window icon arrives decoded as RGBA pixels, four bytes each, so a 32 by 32 icon
// holds 32·32·4 = 4096 bytes.
TEST(Config, BundleAndIcon) {
  const auto& bundle = context().config.bundle;
  EXPECT_EQ(bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                    "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(bundle.external_bin, (std::vector<std::string>{"binaries/brivel-node"}));
  ASSERT_TRUE(context().default_window_icon);
  EXPECT_EQ(context().default_window_icon->width, 32u);
  EXPECT_EQ(context().default_window_icon->rgba.size(), 32u * 32u * 4u);
}

TEST(Config, IconSizeFromMetric) {
  // Metrics of 0 and -5 both fall back to 32, while positive metrics come back unchanged. The
  // metric is streamed with a failure to name the failing row.
  for (auto [metric, size] : std::vector<std::pair<int, int>>{{0, 32}, {-5, 32}, {48, 48}, {16, 16}}) {
    EXPECT_EQ(icon_size_from_metric(metric), size) << metric;
  }
}

// Lookup is by exact key. The leading slash is required, case matters, and "..", the bare root and
// a trailing slash are not normalised. The asset set carries no global hashes.
TEST(Config, BootScreenAssetsAreExactMatches) {
  const auto& assets = *context().assets;
  for (const char* path : {"/index.html", "/glow.jpg", "/brivel-lockup.svg"}) EXPECT_TRUE(assets.get(path)) << path;
  for (const char* path : {"index.html", "/INDEX.HTML", "/../index.html", "/", "/index.html/"}) {
    EXPECT_FALSE(assets.get(path)) << path;
  }
  EXPECT_TRUE(assets.global_hashes().empty());
}

// Grants depend on the caller's origin: a local page may start a window drag, and the loopback
// server may check for updates but may not listen to events. check yields a value only when the
// call is allowed.
TEST(Config, TheBootScreenMayCallItsDragCommandAndTheServerPagesTheirs) {
  const auto& authority = *context().authority;
  auto local = fw::acl::CallOrigin::local();
  auto server = fw::acl::CallOrigin::remote("http://127.0.0.1:41730/");
  EXPECT_TRUE(authority.check("plugin:window|start_dragging", "main", "main", local).has_value());
  EXPECT_TRUE(authority.check("update_check", "main", "main", server).has_value());
  EXPECT_FALSE(authority.check("plugin:event|listen", "main", "main", server).has_value());
}

}  // namespace
}  // namespace brivel::config
