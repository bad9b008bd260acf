/*
 * Parses, prints and orders semantic versions of the form MAJOR.MINOR.PATCH[-pre][+build].
 * SemVer::parse splits off the build part, then the pre-release part, then the three numeric
 * fields, validating each one. operator<=> compares the numbers, then the pre-release and build
 * parts, both through compare_identifiers.
 */
#include "framework/base/semver.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace fw {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// An empty input or a trailing dot gives an empty last part, for example "1." splits as "1" and
// "", which the identifier checks then refuse.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// "0" is accepted but "01" is not; from_chars reports a value above 2^64-1 as out of range.
Result<std::uint64_t> parse_number(std::string_view s, std::string_view what) {
  if (!is_digits(s)) return fail("invalid " + std::string(what) + " in version: \"" + std::string(s) + "\"");
  if (s.size() > 1 && s[0] == '0') return fail("leading zero in " + std::string(what) + " of version");
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return fail("version number too large");
  return value;
}

// Dot-separated identifiers: numeric ones as numbers (leading zeros, allowed in build
// metadata, only break a tie) and below alphanumeric ones, which compare as ASCII text;
// when one list is a prefix of the other, the shorter comes first.
std::strong_ordering compare_identifiers(std::string_view left, std::string_view right) {
  // An empty list sorts before a non-empty one; two empty lists compare equal.
  if (left.empty() || right.empty()) return left.size() <=> right.size();
  auto a = split_dots(left), b = split_dots(right);
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    bool an = is_digits(a[i]), bn = is_digits(b[i]);
    if (an && bn) {
      auto trim = [](std::string_view s) {
        while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
        return s;
      };
      auto ta = trim(a[i]), tb = trim(b[i]);
      // After trimming, a longer digit string is the larger number, so "rc.2" sorts before "rc.10"
      // without any integer conversion.
      if (ta.size() != tb.size()) return ta.size() <=> tb.size();
      if (auto c = ta.compare(tb); c != 0) return c <=> 0;
      if (a[i].size() != b[i].size()) return a[i].size() <=> b[i].size();
    } else if (an != bn) {
      // A numeric identifier is below an alphanumeric one, so "1" comes before "alpha".
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a[i].compare(b[i]); c != 0) {
      return c <=> 0;
    }
  }
  return a.size() <=> b.size();
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  // '+' is taken first, so in "1.0.0+x-y" the dash belongs to the build "x-y" and there is no
  // pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
    for (auto part : split_dots(v.build)) {
      if (!is_identifier(part)) return fail("invalid build metadata in version \"" + std::string(text) + "\"");
    }
  }
  // Only the first dash splits, so "1.0.0-rc-1" has the pre-release "rc-1".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
    for (auto part : split_dots(v.pre)) {
      if (!is_identifier(part) || (is_digits(part) && part.size() > 1 && part[0] == '0')) {
        return fail("invalid pre-release in version \"" + std::string(text) + "\"");
      }
    }
  }
  auto core = split_dots(rest);
  if (core.size() != 3) return fail("version \"" + std::string(text) + "\" is not MAJOR.MINOR.PATCH");
  auto major = parse_number(core[0], "major");
  if (!major) return fail(major.error());
  auto minor = parse_number(core[1], "minor");
  if (!minor) return fail(minor.error());
  auto patch = parse_number(core[2], "patch");
  if (!patch) return fail(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  // A version without a pre-release sorts above one with a pre-release, so 1.0.0-rc.1 < 1.0.0.
  if (pre.empty() != other.pre.empty()) {
    return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto c = compare_identifiers(pre, other.pre); c != 0) return c;
  // Build metadata takes part in the ordering: a version without it sorts first, so 1.0.0 <
  // 1.0.0+b, and "7" < "007" by the tie-break.
  if (build.empty() != other.build.empty()) {
    return build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return compare_identifiers(build, other.build);
}

}  // namespace fw
