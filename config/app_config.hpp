// The configuration compiled into the shell: identity, the main window, the security policy,
// the update settings, the packaged boot screen and the access-control tables, assembled
// into the one context the application is built from.
#pragma once

#include <string_view>

#include "framework/assets/embedded_assets.hpp"
#include "config/build_options.hpp"
#include "framework/core/context.hpp"
#include "framework/updater/updater_settings.hpp"

namespace brivel::config {

inline constexpr std::string_view kProductName = "Brivel";
inline constexpr std::string_view kVersion = build::kVersion;
inline constexpr std::string_view kIdentifier = "app.brivel.desktop";
inline constexpr std::string_view kMainWindowLabel = "main";
// Pages call the shell's commands through window.brivel.invoke(name, args).
inline constexpr std::string_view kPageApiName = "brivel";

// Sent with the packaged pages. The web-font hosts match the links of the boot screen; the
// IPC origin is the framework's.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; script-src-attr 'none'; "
    "style-src 'self' https://fonts.googleapis.com; style-src-attr 'unsafe-inline'; "
    "font-src 'self' https://fonts.gstatic.com; img-src 'self' data:; "
    "connect-src ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; "
    "form-action 'self'; frame-src 'none'; frame-ancestors 'none'";

// The update host and the minisign public key that packages must be signed with (base64 of
// the key file; the release secret key is kept off the repository). Both come from the build
// (BRIVEL_UPDATE_ENDPOINT, BRIVEL_UPDATE_PUBKEY), never from the environment.
inline constexpr std::string_view kUpdateEndpoint = build::kUpdateEndpoint;
inline constexpr std::string_view kUpdatePublicKey = build::kUpdatePublicKey;

// What the update facility takes from the build: installer kind, certificate file, package root.
fw::updater::BuildOptions updater_build_options();

// The packaged boot screen, as compressed into the binary.
fw::assets::EmbeddedAssets packaged_assets();

// The window icon size from a system metric; platforms without one (metric 0) use 32.
int icon_size_from_metric(int metric);

// Builds the whole context; runs on the configuration thread.
fw::Context build_generated_context(fw::assets::EmbeddedAssets assets);
fw::Context generated_context_thread_main(fw::assets::EmbeddedAssets assets);

}  // namespace brivel::config
