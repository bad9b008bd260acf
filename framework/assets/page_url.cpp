/*
 * Maps a configured page to the URL a window loads, and recognises URLs under the packaged-asset
 * origin.
 */
#include "framework/assets/page_url.hpp"

namespace fw::assets {

std::string window_start_url(std::string_view configured) {
  if (configured.find("://") != std::string_view::npos) return std::string(configured);
  std::string_view page = configured;
  while (page.starts_with("/")) page.remove_prefix(1);
  return std::string(kAssetOrigin) + "/" + std::string(page);
}

// The trailing slash keeps a host such as "localhostx" from matching.
bool is_packaged_page_url(std::string_view url) { return url.starts_with(std::string(kAssetOrigin) + "/"); }

}  // namespace fw::assets
