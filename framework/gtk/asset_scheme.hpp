// Serves the packaged assets to web views through the framework's own URI scheme
// ("app://localhost/<path>"), with the content-security policy in the response header and a
// fresh style nonce in every HTML page. Main thread only.
#pragma once

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "framework/core/context.hpp"

namespace fw::gtk {

inline constexpr std::string_view kAssetScheme = "app";
inline constexpr std::string_view kAssetOrigin = "app://localhost";

// Registers the scheme on `web_context`; `context` must outlive it (the application's does).
void register_asset_scheme(WebKitWebContext* web_context, const Context& context);

// The URL a window's configured page loads: packaged pages become "app://localhost/<page>".
std::string window_start_url(std::string_view configured);

// True when `url` is one of the framework's own packaged pages.
bool is_packaged_page_url(std::string_view url);

}  // namespace fw::gtk
