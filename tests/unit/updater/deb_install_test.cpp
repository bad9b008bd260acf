// Installing a Debian package with dpkg into a private root (never the machine's own).
#include <gtest/gtest.h>

#include "framework/updater/deb_install.hpp"
#include "framework/updater/updater.hpp"
#include "unit/updater/update_test_support.hpp"

namespace fw::updater {
namespace {

using namespace update_test;

std::vector<unsigned char> file_bytes(const fs::path& path) { return bytes_of(read_file(path)); }

// Points the install's temporary directory into a directory of the test, to see it cleaned up.
class DebInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    if (old) old_tmpdir_ = old;
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
    make_dpkg_root(root_.path());
  }
  void TearDown() override {
    if (old_tmpdir_) ::setenv("TMPDIR", old_tmpdir_->c_str(), 1); else ::unsetenv("TMPDIR");
  }
  // No directory of the install is left (the test's own helpers may keep theirs there).
  bool tmp_is_empty() const {
    for (const auto& entry : fs::directory_iterator(tmp_.path())) {
      if (entry.path().filename().string().starts_with("fw-update-")) return false;
    }
    return true;
  }

  TempDir work_;
  TempDir root_{"update-dpkg-root-"};
  TempDir tmp_{"update-tmp-"};
  std::optional<std::string> old_tmpdir_;
};

TEST_F(DebInstallTest, RecognisesOnlyDebianPackages) {
  auto deb = file_bytes(make_deb(work_.path(), "fw-update-test", "1.0.0"));
  EXPECT_TRUE(is_debian_package(deb));
  std::string gnu(deb.begin(), deb.end());
  gnu.replace(8, 16, "debian-binary/  ");
  EXPECT_TRUE(is_debian_package(bytes_of(gnu)));
  std::string other_member(deb.begin(), deb.end());
  other_member.replace(8, 16, "control.tar.gz  ");
  EXPECT_FALSE(is_debian_package(bytes_of(other_member)));
  EXPECT_FALSE(is_debian_package(bytes_of("!<arch>\n")));
  EXPECT_FALSE(is_debian_package(bytes_of(std::string("MZ") + std::string(100, '\0'))));
  EXPECT_FALSE(is_debian_package({}));
}

TEST_F(DebInstallTest, CommandLinesAreFixed) {
  using Argv = std::vector<std::string>;
  EXPECT_EQ(dpkg_command("/tmp/d/update.deb", "", true), (Argv{"/usr/bin/dpkg", "-i", "--", "/tmp/d/update.deb"}));
  EXPECT_EQ(dpkg_command("/tmp/d/update.deb", "", false),
            (Argv{"/usr/bin/pkexec", "/usr/bin/dpkg", "-i", "--", "/tmp/d/update.deb"}));
  EXPECT_EQ(dpkg_command("/tmp/d/update.deb", "/srv/root", true),
            (Argv{"/usr/bin/dpkg", "--root=/srv/root", "-i", "--", "/tmp/d/update.deb"}));
}

TEST_F(DebInstallTest, InstallsIntoThePrivateRootAndCleansUp) {
  if (::geteuid() != 0) GTEST_SKIP() << "dpkg into a private root needs root here";
  auto deb = file_bytes(make_deb(work_.path(), "fw-update-test", "1.0.1"));
  auto installed = install_debian_package(deb, root_.path().string(), true);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(root_ / "opt/fw-update-test/version.txt"), "1.0.1\n");
  EXPECT_NE(read_file(root_ / "var/lib/dpkg/status").find("Package: fw-update-test"), std::string::npos);
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(DebInstallTest, AFailingDpkgGivesItsStatusAndMessageAndCleansUp) {
  if (::geteuid() != 0) GTEST_SKIP() << "dpkg into a private root needs root here";
  auto deb = file_bytes(make_deb(work_.path(), "fw-update-test", "1.0.1"));
  deb.resize(deb.size() / 2);  // still an ar archive that starts right, but cut short
  auto installed = install_debian_package(deb, root_.path().string(), true);
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with("dpkg -i exited with status ")) << installed.error();
  EXPECT_NE(installed.error().find("dpkg"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ / "opt/fw-update-test/version.txt"));
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(DebInstallTest, AnythingButADebianPackageIsRefusedBeforeWriting) {
  auto installed = install_debian_package(bytes_of("MZ not a package"), root_.path().string(), true);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "invalid updater binary format");
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(DebInstallTest, InstallVerifiesTheBytesAgain) {
  SigningKey key;
  fs::path deb = make_deb(work_.path(), "fw-update-test", "1.0.1");
  auto settings = std::make_shared<UpdaterSettings>();
  settings->pubkey = key.public_key();
  settings->build.dpkg_root = root_.path().string();
  UpdateRecord record;
  record.version = "1.0.1";
  record.signature = key.sign_file(deb, comment_for("1.0.1"));
  record.settings = settings;
  auto bytes = file_bytes(deb);
  bytes.back() ^= 1;
  auto installed = Updater::install(record, bytes);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "signature verification failed");
  EXPECT_FALSE(fs::exists(root_ / "opt/fw-update-test"));
  EXPECT_TRUE(tmp_is_empty());

  // Signed for another version than the record says: refused too.
  record.signature = key.sign_file(deb, comment_for("1.0.2"));
  auto rebound = Updater::install(record, file_bytes(deb));
  ASSERT_FALSE(rebound);
  EXPECT_TRUE(rebound.error().starts_with("The update was signed for version 1.0.2")) << rebound.error();
}

}  // namespace
}  // namespace fw::updater
