// Semantic versions (semver.org 2.0.0): parsing, printing and precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/base/result.hpp"

namespace fw {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // dot-separated identifiers after "-", empty when none
  std::string build;  // after "+"

  static Result<SemVer> parse(std::string_view text);
  std::string to_string() const;

  // Full precedence: major, minor and patch as numbers; then the pre-release (a pre-release
  // sorts before its release; numeric identifiers compare as numbers and below alphanumerics;
  // a shorter list of equal identifiers first); then the build metadata, which semver leaves
  // unordered but which must decide somewhere for a total order: absent first, then by
  // identifiers like the pre-release. So two versions are equal only when every part is.
  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

}  // namespace fw
