// Where the Help menu's items lead: the maker's web site, its terms and privacy pages, and a
// mail to support.
#pragma once

#include <string_view>

namespace brivel::config {

inline constexpr std::string_view kWebsiteUrl = "https://brivel.app";
inline constexpr std::string_view kTermsUrl = "https://brivel.app/terms";
inline constexpr std::string_view kPrivacyUrl = "https://brivel.app/privacy";
inline constexpr std::string_view kSupportMailUrl = "mailto:support@brivel.app";

}  // namespace brivel::config
