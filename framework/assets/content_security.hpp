// The serving rules for HTML pages from the packaged assets: each response gets a fresh style
// nonce, written into the page in place of the placeholder and added to the policy sent with it.
// Free functions without shared state; safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/assets/embedded_assets.hpp"
#include "framework/assets/page_conventions.hpp"

namespace fw::assets {

// 16 random bytes from libsodium, standard base64 (24 characters): unguessable per response.
std::string make_nonce();

// `html` with every occurrence of kStyleNoncePlaceholder replaced by `nonce`.
std::string apply_nonce(std::string_view html, std::string_view nonce);

// The policy to send with one page: `csp` (directives separated by ";") with
//  - "'nonce-<style_nonce>'" and every style hash appended to style-src,
//  - every script hash appended to script-src,
// where the hashes are the global ones followed by the page's own. A matching -elem directive
// (style-src-elem, script-src-elem) gets the same sources, since it is the one the browser
// consults for elements. When the policy lacks the directive but has default-src, the directive
// is added with default-src's sources first, so nothing that was allowed becomes blocked; with
// neither, that kind of content is unrestricted and nothing is added. An empty `csp` stays empty.
// Directives come out trimmed and joined by "; ".
std::string policy_for_page(std::string_view csp, std::optional<std::string_view> style_nonce,
                            std::span<const ContentHash> global_hashes, std::span<const ContentHash> page_hashes);

}  // namespace fw::assets
