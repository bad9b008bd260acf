// Where the packaged pages live for a web view: the framework's own URL scheme and host, and
// the URL a window's configured page loads. Pure text rules, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace fw::assets {

inline constexpr std::string_view kAssetScheme = "app";
inline constexpr std::string_view kAssetOrigin = "app://localhost";

// The URL a window's configured page loads: a URL with a scheme is kept as it is; anything
// else names a packaged page and becomes "app://localhost/<page>" (leading slashes dropped).
std::string window_start_url(std::string_view configured);

// True when `url` is one of the framework's own packaged pages.
bool is_packaged_page_url(std::string_view url);

}  // namespace fw::assets
