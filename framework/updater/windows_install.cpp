/*
 * Decides the Windows install without starting anything. It sniffs the package kind from its
 * leading bytes, builds the NSIS or msiexec parameter string for an install mode, and turns
 * ShellExecuteW failure codes into text. quote_argument is shared by both parameter builders, and
 * append_joined joins their parts with single blanks.
 */
#include "framework/updater/windows_install.hpp"

#include <cstring>

namespace fw::updater::windows {
namespace {

bool starts_with(std::span<const unsigned char> bytes, std::initializer_list<unsigned char> prefix) {
  return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.begin(), prefix.size()) == 0;
}

void append_joined(std::string& out, std::string_view part) {
  // An empty part adds nothing, not even a blank. This is how BasicUi's empty mode switch in
  // nsis_parameters leaves no double blank.
  if (part.empty()) return;
  if (!out.empty()) out += ' ';
  out += part;
}

}  // namespace

Result<PackageKind> sniff_package_kind(std::span<const unsigned char> bytes) {
  if (starts_with(bytes, {0x50, 0x4B, 0x03, 0x04}) || starts_with(bytes, {0x50, 0x4B, 0x05, 0x06}) ||
      starts_with(bytes, {0x50, 0x4B, 0x07, 0x08}) ||
      starts_with(bytes, {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04})) {
    return PackageKind::Zip;
  }
  if (starts_with(bytes, {0x4D, 0x5A})) return PackageKind::Nsis;
  if (starts_with(bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return PackageKind::Msi;
  return fail("invalid updater binary format");
}

std::string quote_argument(std::string_view argument) {
  // An empty argument is still quoted, as "", so that it survives as an argument of its own.
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  // Backslashes are literal except before a quote, where each must be doubled (and the
  // closing quote counts too).
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // n backslashes before a quote become 2n+1: for example, a\" becomes a\\\".
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string nsis_parameters(InstallMode mode, const std::vector<std::string>& program_args,
                            const std::vector<std::string>& installer_args) {
  std::string out;
  append_joined(out, mode == InstallMode::Quiet ? "/S" : mode == InstallMode::Passive ? "/P" : "");
  append_joined(out, "/UPDATE");
  // Example: Quiet with program argument "x y" and installer argument /D gives /S /UPDATE /R /ARGS
  // "x y" /D.
  if (mode != InstallMode::BasicUi) append_joined(out, "/R");
  append_joined(out, "/ARGS");
  for (const auto& arg : program_args) append_joined(out, quote_argument(arg));
  // Installer arguments are appended as given, without quoting.
  for (const auto& arg : installer_args) append_joined(out, arg);
  return out;
}

std::string msi_parameters(InstallMode mode, std::string_view package_path, const std::vector<std::string>& program_args,
                           const std::vector<std::string>& installer_args) {
  std::string out = "/i";
  append_joined(out, quote_argument(package_path));
  append_joined(out, mode == InstallMode::Quiet ? "/quiet" : mode == InstallMode::Passive ? "/passive" : "/qb+");
  append_joined(out, "/promptrestart");
  for (const auto& arg : installer_args) append_joined(out, arg);
  append_joined(out, "AUTOLAUNCHAPP=True");
  // The arguments sit inside one quoted property value, where msiexec reads "" as one quote.
  std::string joined;
  for (const auto& arg : program_args) append_joined(joined, quote_argument(arg));
  std::string property;
  for (char c : joined) {
    // Example: the program argument a b is joined as "a b" and written as LAUNCHAPPARGS="""a b""".
    if (c == '"') property += '"';
    property += c;
  }
  out += " LAUNCHAPPARGS=\"" + property + "\"";
  return out;
}

std::string msiexec_path(std::optional<std::string_view> system_root) {
  if (!system_root) return "msiexec.exe";
  // Example: C:\Windows gives C:\Windows\System32\msiexec.exe.
  return std::string(*system_root) + "\\System32\\msiexec.exe";
}

std::string shell_execute_error_text(long long result) {
  switch (result) {
    case 0: return "the system is out of memory or resources";
    case 2: return "The system cannot find the file specified. (os error 2)";
    case 3: return "The system cannot find the path specified. (os error 3)";
    case 5: return "Access is denied. (os error 5)";
    case 8: return "Not enough memory resources are available to process this command. (os error 8)";
    case 11: return "An attempt was made to load a program with an incorrect format. (os error 11)";
    case 26: return "a sharing violation occurred";
    case 27:
    case 31: return "no application is associated with the installer";
    case 28:
    case 29:
    case 30: return "the DDE transaction failed";
    case 32: return "the specified DLL was not found";
    // Any other value, including one above 32, gets this generic text with the number.
    default: return "ShellExecuteW failed with code " + std::to_string(result);
  }
}

}  // namespace fw::updater::windows
