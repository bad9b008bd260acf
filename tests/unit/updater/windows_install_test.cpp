// The Windows install's pure steps: package kinds, installer command lines, result texts.
#include <gtest/gtest.h>

#include "framework/updater/windows_install.hpp"

namespace fw::updater::windows {
namespace {

// Narrows each int to a byte, so the tables below can be written as plain integer lists.
std::vector<unsigned char> bytes(std::initializer_list<int> values) {
  std::vector<unsigned char> out;
  for (int v : values) out.push_back(static_cast<unsigned char>(v));
  return out;
}

// Each head is sniffed from its leading bytes. Heads cut shorter than an accepted one are
// rejected, as are the empty head and an unrelated header. Every rejection uses one shared error
// text.
TEST(WindowsInstall, SniffsThePackageKind) {
  struct Case {
    std::vector<unsigned char> head;
    std::optional<PackageKind> kind;
  } cases[] = {
      {bytes({0x50, 0x4B, 0x03, 0x04, 0}), PackageKind::Zip},
      {bytes({0x50, 0x4B, 0x05, 0x06}), PackageKind::Zip},
      {bytes({0x50, 0x4B, 0x07, 0x08}), PackageKind::Zip},
      {bytes({0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04}), PackageKind::Zip},
      {bytes({0x4D, 0x5A, 0x90, 0x00}), PackageKind::Nsis},
      {bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0}), PackageKind::Msi},
      {bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A}), std::nullopt},
      {bytes({0x50, 0x4B, 0x30, 0x30}), std::nullopt},
      {bytes({0x50, 0x4B}), std::nullopt},
      {bytes({0x4D}), std::nullopt},
      {bytes({}), std::nullopt},
      {bytes({'!', '<', 'a', 'r', 'c', 'h', '>'}), std::nullopt},
  };
  // Cases are traced by index, because the heads are raw bytes and not printable text.
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    auto kind = sniff_package_kind(cases[i].head);
    if (cases[i].kind) {
      ASSERT_TRUE(kind.has_value());
      EXPECT_EQ(*kind, *cases[i].kind);
    } else {
      ASSERT_FALSE(kind.has_value());
      EXPECT_EQ(kind.error(), "invalid updater binary format");
    }
  }
}

TEST(WindowsInstall, NsisParametersForEachMode) {
  // Passive and Quiet differ only in their first flag and both add /R. BasicUi has neither.
  EXPECT_EQ(nsis_parameters(InstallMode::Passive, {}, {}), "/P /UPDATE /R /ARGS");
  EXPECT_EQ(nsis_parameters(InstallMode::Quiet, {}, {}), "/S /UPDATE /R /ARGS");
  EXPECT_EQ(nsis_parameters(InstallMode::BasicUi, {}, {}), "/UPDATE /ARGS");
  // The launch arguments follow /ARGS, each quoted by quote_argument: the one with spaces is
  // wrapped, inner quotes become \" and the empty one becomes "". The installer arguments (/D=x)
  // come last, as given.
  EXPECT_EQ(nsis_parameters(InstallMode::Passive, {"--open", "C:\\My Files\\a b.txt", "say \"hi\"", ""}, {"/D=x"}),
            "/P /UPDATE /R /ARGS --open \"C:\\My Files\\a b.txt\" \"say \\\"hi\\\"\" \"\" /D=x");
}

// The package path is quoted only when it contains a space. Installer arguments follow
// /promptrestart. The launch arguments are quoted one by one, joined, and placed in LAUNCHAPPARGS
// with every inner quote doubled, so a b becomes "a b" and then ""a b"".
TEST(WindowsInstall, MsiParametersForEachMode) {
  EXPECT_EQ(msi_parameters(InstallMode::Passive, "C:\\Temp\\x\\app.msi", {}, {}),
            "/i C:\\Temp\\x\\app.msi /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
  EXPECT_EQ(msi_parameters(InstallMode::Quiet, "C:\\T\\a.msi", {}, {}),
            "/i C:\\T\\a.msi /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
  EXPECT_EQ(msi_parameters(InstallMode::BasicUi, "C:\\T\\a.msi", {}, {}),
            "/i C:\\T\\a.msi /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
  EXPECT_EQ(msi_parameters(InstallMode::Passive, "C:\\Temp dir\\a.msi", {"--flag", "a b", "q\"uote"}, {"/norestart"}),
            "/i \"C:\\Temp dir\\a.msi\" /passive /promptrestart /norestart AUTOLAUNCHAPP=True "
            "LAUNCHAPPARGS=\"--flag \"\"a b\"\" \"\"q\\\"\"uote\"\"\"");
}

// Quoting follows the CommandLineToArgvW rules. A string without spaces is left as it is, even
// with a trailing backslash. When the string is wrapped in quotes, trailing backslashes are
// doubled so they do not escape the closing quote. Backslashes before a quote are doubled and the
// quote is escaped, so a\"b becomes "a\\\"b".
TEST(WindowsInstall, QuotesArgumentsForCommandLineToArgv) {
  EXPECT_EQ(quote_argument("plain"), "plain");
  EXPECT_EQ(quote_argument(""), "\"\"");
  EXPECT_EQ(quote_argument("a b"), "\"a b\"");
  EXPECT_EQ(quote_argument("C:\\dir\\"), "C:\\dir\\");
  EXPECT_EQ(quote_argument("C:\\my dir\\"), "\"C:\\my dir\\\\\"");
  EXPECT_EQ(quote_argument("a\\\"b"), "\"a\\\\\\\"b\"");
}

TEST(WindowsInstall, MsiexecPath) {
  // With a Windows directory, the System32 path is built from it. Without one, only the bare file
  // name is returned.
  EXPECT_EQ(msiexec_path("C:\\Windows"), "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(msiexec_path(std::nullopt), "msiexec.exe");
}

// Some codes get fixed texts, and several codes share one. The codes that have an OS message get
// that message with "(os error N)" appended. Any other code, negative ones included, falls back to
// a generic text that carries the number.
TEST(WindowsInstall, ShellExecuteResultTexts) {
  struct Case {
    long long result;
    const char* text;
  } cases[] = {
      {0, "the system is out of memory or resources"},
      {2, "The system cannot find the file specified. (os error 2)"},
      {3, "The system cannot find the path specified. (os error 3)"},
      {5, "Access is denied. (os error 5)"},
      {8, "Not enough memory resources are available to process this command. (os error 8)"},
      {11, "An attempt was made to load a program with an incorrect format. (os error 11)"},
      {26, "a sharing violation occurred"},
      {27, "no application is associated with the installer"},
      {31, "no application is associated with the installer"},
      {28, "the DDE transaction failed"},
      {29, "the DDE transaction failed"},
      {30, "the DDE transaction failed"},
      {32, "the specified DLL was not found"},
      {1, "ShellExecuteW failed with code 1"},
      {4, "ShellExecuteW failed with code 4"},
      {-7, "ShellExecuteW failed with code -7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(shell_execute_error_text(c.result), c.text);
  }
}

}  // namespace
}  // namespace fw::updater::windows
