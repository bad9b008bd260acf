// Semantic versions: three newline-separated texts. Every text that parses prints back as
// itself and parses to an equal value; precedence is a strict total order over what
// parses: antisymmetric, transitive, and equal only for the same text.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "framework/base/semver.hpp"
#include "fuzz/fuzz_check.hpp"
#include "fuzz/fuzz_input.hpp"

namespace {

std::strong_ordering reversed(std::strong_ordering order) { return 0 <=> order; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<fw::SemVer> versions;
  for (int i = 0; i < 3; ++i) {
    std::string_view text = fuzz::take_line(input);
    auto parsed = fw::SemVer::parse(text);
    if (!parsed) continue;
    FUZZ_CHECK(parsed->to_string() == text);
    auto again = fw::SemVer::parse(parsed->to_string());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *parsed);
    versions.push_back(*parsed);
  }
  for (const auto& a : versions) {
    FUZZ_CHECK((a <=> a) == 0);
    for (const auto& b : versions) {
      FUZZ_CHECK((a <=> b) == reversed(b <=> a));
      FUZZ_CHECK(((a <=> b) == 0) == (a.to_string() == b.to_string()));
      for (const auto& c : versions) {
        if ((a <=> b) <= 0 && (b <=> c) <= 0) FUZZ_CHECK((a <=> c) <= 0);
      }
    }
  }
  return 0;
}
