// The choice of the "platforms" entry for a build. Input lines: target, arch, installer kind,
// then one key per line ("=k" stands for target-arch-kind and "=b" for target-arch, so that
// the keys that matter are easy to reach). The choice agrees with the rule written out here:
// with one of the known installer kinds, "<target>-<arch>-<kind>" if present, else
// "<target>-<arch>" if present, else a failure that names the candidates looked for, in that
// order, as a JSON list.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/updater/update_request.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

using fw::updater::PlatformEntry;

bool known_kind(std::string_view kind) {
  static constexpr std::array<std::string_view, 5> kKinds = {"appimage", "deb", "msi", "nsis", "rpm"};
  for (auto known : kKinds) {
    if (kind == known) return true;
  }
  return false;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(data), size));
  if (lines.size() < 3) return 0;
  std::string target(lines[0]), arch(lines[1]), kind(lines[2]);
  std::string with_kind = target + "-" + arch + "-" + kind, plain = target + "-" + arch;

  std::map<std::string, PlatformEntry> platforms;
  for (size_t i = 3; i < lines.size(); ++i) {
    std::string key = lines[i] == "=k" ? with_kind : lines[i] == "=b" ? plain : std::string(lines[i]);
    platforms.emplace(key, PlatformEntry{"https://u.example/" + std::to_string(i), "signature " + std::to_string(i)});
  }

  std::vector<std::string> candidates;
  if (known_kind(kind)) candidates.push_back(with_kind);
  candidates.push_back(plain);
  FUZZ_CHECK(fw::updater::platform_candidates(target, arch, kind) == candidates);

  const PlatformEntry* expected = nullptr;
  if (known_kind(kind) && platforms.count(with_kind)) {
    expected = &platforms.at(with_kind);
  } else if (platforms.count(plain)) {
    expected = &platforms.at(plain);
  }

  auto chosen = fw::updater::select_platform(platforms, target, arch, kind);
  FUZZ_CHECK(chosen.has_value() == (expected != nullptr));
  if (chosen) {
    FUZZ_CHECK(chosen->url == expected->url);
    FUZZ_CHECK(chosen->signature == expected->signature);
    return 0;
  }
  // The failure names the candidates; read back from its JSON list, they are the same keys
  // (texts that are not UTF-8 come back with the replacement character in place of a bad byte).
  const std::string& text = chosen.error();
  constexpr std::string_view kStart = "None of the fallback platforms `", kEnd = "` were found in the response `platforms` object";
  FUZZ_CHECK(text.starts_with(kStart) && text.ends_with(kEnd));
  auto list = nlohmann::json::parse(text.substr(kStart.size(), text.size() - kStart.size() - kEnd.size()), nullptr, false);
  FUZZ_CHECK(list.is_array() && list.size() == candidates.size());
  for (size_t i = 0; i < candidates.size(); ++i) {
    nlohmann::json as_json = candidates[i];
    FUZZ_CHECK(list[i] == nlohmann::json::parse(as_json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  }
  return 0;
}
