// Endpoint placeholders. Input lines: current version, target, arch, bundle type, then the
// endpoint (the rest, newlines and all). The filled endpoint equals a reference that reads the
// endpoint once from the left and puts each value in where its placeholder stands, in the
// plain ("{{arch}}") or percent-encoded ("%7B%7Barch%7D%7D") form: a value goes in literally,
// so a placeholder inside one is never expanded, nor one that a value and the text beside it
// happen to spell. The version is written with control characters and "+" percent-encoded;
// an installer kind that is not a known one is written as "unknown".
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/updater/update_request.hpp"
#include "fuzz/fuzz_check.hpp"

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

std::string reference_fill(std::string_view endpoint, const std::array<std::pair<std::string, std::string>, 4>& values) {
  std::vector<std::pair<std::string, std::string_view>> forms;
  for (const auto& [name, value] : values) {
    forms.emplace_back("{{" + name + "}}", value);
    forms.emplace_back("%7B%7B" + name + "%7D%7D", value);
  }
  std::string out;
  size_t at = 0;
  while (at < endpoint.size()) {
    bool replaced = false;
    for (const auto& [form, value] : forms) {
      if (endpoint.substr(at).starts_with(form)) {
        out += value;
        at += form.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += endpoint[at++];
  }
  return out;
}

std::string_view next_line(std::string_view& input) {
  size_t end = input.find('\n');
  std::string_view line = input.substr(0, end);
  input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view version = next_line(input), target = next_line(input), arch = next_line(input),
                   kind = next_line(input), endpoint = input;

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
