// Package-kind sniffing: the Windows kinds (ZIP, NSIS's "MZ", MSI's compound file) and the
// Debian package check, on every prefix of the input, each in a buffer of exactly its size so
// that a read past the end is caught. Both agree with the magic numbers written out here.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "framework/updater/deb_install.hpp"
#include "framework/updater/windows_install.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

using fw::updater::windows::PackageKind;

bool has_prefix(const std::vector<unsigned char>& bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

std::optional<PackageKind> reference_kind(const std::vector<unsigned char>& bytes) {
  using namespace std::string_view_literals;
  for (auto zip : {"PK\x03\x04"sv, "PK\x05\x06"sv, "PK\x07\x08"sv, "PK00PK\x03\x04"sv}) {
    if (has_prefix(bytes, zip)) return PackageKind::Zip;
  }
  if (has_prefix(bytes, "MZ")) return PackageKind::Nsis;
  if (has_prefix(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) return PackageKind::Msi;
  return std::nullopt;
}

// An ar archive ("!<arch>\n") whose first member header (60 bytes, ending "`\n") names
// "debian-binary" in its 16-byte name field, padded with blanks, in the plain or GNU ("/") form.
bool reference_debian(const std::vector<unsigned char>& bytes) {
  if (bytes.size() < 68 || !has_prefix(bytes, "!<arch>\n")) return false;
  std::string_view header(reinterpret_cast<const char*>(bytes.data()) + 8, 60);
  if (header.substr(58) != "`\n") return false;
  std::string_view name = header.substr(0, 16);
  return name == "debian-binary   " || name == "debian-binary/  ";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  size_t longest = size < 96 ? size : 96;
  for (size_t length = 0; length <= longest; ++length) {
    std::vector<unsigned char> bytes(data, data + length);
    bytes.shrink_to_fit();
    auto kind = fw::updater::windows::sniff_package_kind(bytes);
    auto expected = reference_kind(bytes);
    FUZZ_CHECK(kind.has_value() == expected.has_value());
    if (kind) FUZZ_CHECK(*kind == *expected);
    FUZZ_CHECK(fw::updater::is_debian_package(bytes) == reference_debian(bytes));
  }
  if (size > longest) {
    std::vector<unsigned char> bytes(data, data + size);
    FUZZ_CHECK(fw::updater::windows::sniff_package_kind(bytes).has_value() == reference_kind(bytes).has_value());
    FUZZ_CHECK(fw::updater::is_debian_package(bytes) == reference_debian(bytes));
  }
  return 0;
}
