// The Windows install, as the pure steps that decide it: which kind of package arrived, the
// installer's command line for each install mode, and the texts of ShellExecuteW's results.
// Nothing here starts a process; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/result.hpp"

namespace fw::updater::windows {

enum class PackageKind { Zip, Nsis, Msi };
enum class InstallMode { BasicUi, Quiet, Passive };

// From the first bytes: the four ZIP signatures, "MZ" (NSIS), the compound-file signature
// (MSI); anything else fails with "invalid updater binary format".
Result<PackageKind> sniff_package_kind(std::span<const unsigned char> bytes);

// One argument quoted for a program that splits its command line as CommandLineToArgvW does.
std::string quote_argument(std::string_view argument);

// The NSIS installer's parameters: mode, "/UPDATE", the relaunch arguments ("/R" except in
// basicUi, "/ARGS", the program's own arguments after its path, each quoted), then the
// configured installer arguments, joined by blanks.
std::string nsis_parameters(InstallMode mode, const std::vector<std::string>& program_args,
                            const std::vector<std::string>& installer_args);

// msiexec's parameters: "/i", the package path, the mode, "/promptrestart", the configured
// installer arguments, "AUTOLAUNCHAPP=True" and LAUNCHAPPARGS="<the program's arguments>".
std::string msi_parameters(InstallMode mode, std::string_view package_path, const std::vector<std::string>& program_args,
                           const std::vector<std::string>& installer_args);

// "{SYSTEMROOT}\System32\msiexec.exe", or "msiexec.exe" without SYSTEMROOT.
std::string msiexec_path(std::optional<std::string_view> system_root);

// The failure text of a ShellExecuteW result of 32 or less.
std::string shell_execute_error_text(long long result);

}  // namespace fw::updater::windows
