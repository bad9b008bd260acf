// The markers that pages served from the packaged assets use to talk to the framework, in
// one place for page authors: the framework rewrites or reacts to exactly these texts.
#pragma once

#include <string_view>

namespace fw::assets {

// Written as the nonce attribute of a page's <style> elements. Every occurrence is replaced
// with a fresh nonce each time the page is served, and that nonce is added to the page's
// style sources; a style element without it is blocked by the policy.
inline constexpr std::string_view kStyleNoncePlaceholder = "__FW_STYLE_NONCE__";

// An element carrying this attribute (any value, usually empty) moves the window when the
// primary button is pressed on it.
inline constexpr std::string_view kDragRegionAttribute = "data-fw-drag-region";

}  // namespace fw::assets
