// Endpoint placeholders. Input lines: current version, target, arch, bundle type, then the
// endpoint (the rest, newlines and all). The fill replaces every occurrence of one placeholder
// form after another, the percent-encoded forms ("%7B%7Barch%7D%7D") first, then the plain
// ones ("{{arch}}"), as the update protocol orders it; the reference splits the text at each
// form and joins the pieces with the value. The version is written with control characters
// and "+" percent-encoded; an installer kind that is not a known one is written as "unknown".
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "framework/updater/update_request.hpp"
#include "fuzz/fuzz_check.hpp"
#include "fuzz/fuzz_input.hpp"

namespace {

std::string reference_version(std::string_view version) {
  std::string out;
  for (unsigned char c : version) {
    if (c <= 0x1F || c == 0x7F || c == '+') {
      static const char* hex = "0123456789ABCDEF";
      out += {'%', hex[c / 16], hex[c % 16]};
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string split_and_join(std::string_view text, std::string_view form, std::string_view value) {
  std::string out;
  for (;;) {
    size_t at = text.find(form);
    if (at == std::string_view::npos) break;
    out.append(text.substr(0, at));
    out.append(value);
    text.remove_prefix(at + form.size());
  }
  out.append(text);
  return out;
}

std::string reference_fill(std::string_view endpoint, const std::array<std::pair<std::string, std::string>, 4>& values) {
  std::string text(endpoint);
  for (const auto& [name, value] : values) text = split_and_join(text, "%7B%7B" + name + "%7D%7D", value);
  for (const auto& [name, value] : values) text = split_and_join(text, "{{" + name + "}}", value);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view version = fuzz::take_line(input), target = fuzz::take_line(input),
                   arch = fuzz::take_line(input), kind = fuzz::take_line(input), endpoint = input;

  std::string encoded = fw::updater::encode_version_for_url(version);
  FUZZ_CHECK(encoded == reference_version(version));
  for (unsigned char c : encoded) FUZZ_CHECK(c > 0x1F && c != 0x7F && c != '+');

  bool known = kind == "nsis" || kind == "msi" || kind == "deb" || kind == "rpm" || kind == "appimage";
  std::array<std::pair<std::string, std::string>, 4> values = {{{"current_version", encoded},
                                                                 {"target", std::string(target)},
                                                                 {"arch", std::string(arch)},
                                                                 {"bundle_type", known ? std::string(kind) : "unknown"}}};
  std::string filled = fw::updater::fill_endpoint(std::string(endpoint), version, target, arch, kind);
  FUZZ_CHECK(filled == reference_fill(endpoint, values));
  return 0;
}
