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
  std::string build;  // after "+", ignored by precedence

  static Result<SemVer> parse(std::string_view text);
  std::string to_string() const;

  // Precedence as semver defines it: build metadata does not count; a pre-release sorts
  // before its release; numeric identifiers compare as numbers and below alphanumerics.
  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

}  // namespace fw
