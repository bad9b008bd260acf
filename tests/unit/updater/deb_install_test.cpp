// Installing a Debian package with dpkg into a private root (never the machine's own): the
// sealed bytes, the dependency check before unpacking, dpkg outliving its caller, and what a
// failure says.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "framework/updater/deb_install.hpp"
#include "framework/updater/run_program.hpp"
#include "framework/updater/updater.hpp"
#include "unit/updater/deb_test_support.hpp"

namespace fw::updater {
namespace {

using namespace update_test;

std::vector<unsigned char> file_bytes(const fs::path& path) { return bytes_of(read_file(path)); }

SealedPackage sealed(const std::vector<unsigned char>& bytes) {
  auto package = SealedPackage::seal(bytes);
  if (!package) throw std::runtime_error(package.error());
  return std::move(*package);
}

SealedPackage sealed_file(const fs::path& path) { return sealed(file_bytes(path)); }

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
  EXPECT_EQ(dpkg_command("/proc/7/fd/0", {.as_root = true}), (Argv{"/usr/bin/dpkg", "-i", "--", "/proc/7/fd/0"}));
  EXPECT_EQ(dpkg_command("/proc/7/fd/0", {.as_root = false}),
            (Argv{"/usr/bin/pkexec", "/usr/bin/dpkg", "-i", "--", "/proc/7/fd/0"}));
  EXPECT_EQ(dpkg_command("/proc/7/fd/0", {.dpkg_root = "/srv/root", .as_root = true}),
            (Argv{"/usr/bin/dpkg", "--root=/srv/root", "-i", "--", "/proc/7/fd/0"}));
  EXPECT_EQ(dpkg_command(std::string(kOwnStdinPath), {.dpkg_root = "/srv/root", .as_root = false}),
            (Argv{"/usr/bin/pkexec", "/usr/bin/dpkg", "--root=/srv/root", "-i", "--", std::string(kOwnStdinPath)}));
  EXPECT_EQ(dpkg_admin_dir(""), "/var/lib/dpkg");
  EXPECT_EQ(dpkg_admin_dir("/srv/root"), "/srv/root/var/lib/dpkg");
}

TEST_F(DebInstallTest, TheSealedCopyCannotBeChangedByAnyDescriptor) {
  auto deb = file_bytes(make_deb(work_.path(), "fw-update-test", "1.0.1"));
  SealedPackage package = sealed(deb);
  EXPECT_TRUE(std::equal(deb.begin(), deb.end(), package.bytes().begin(), package.bytes().end()));
  int seals = ::fcntl(package.fd(), F_GET_SEALS);
  EXPECT_EQ(seals & (F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL),
            F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  // Through its path, as another process of the same user would reach it.
  std::string path = "/proc/self/fd/" + std::to_string(package.fd());
  EXPECT_LT(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC), 0);
  UniqueFd writer(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (writer) {
    EXPECT_LT(::pwrite(writer.get(), "evil", 4, 0), 0);
    EXPECT_NE(::ftruncate(writer.get(), 1), 0);
  }
  EXPECT_TRUE(std::equal(deb.begin(), deb.end(), package.bytes().begin(), package.bytes().end()));
}

TEST_F(DebInstallTest, InstallsIntoThePrivateRootAndCleansUp) {
  if (::geteuid() != 0) GTEST_SKIP() << "dpkg into a private root needs root here";
  auto installed = install_debian_package(sealed_file(make_deb(work_.path(), "fw-update-test", "1.0.1")),
                                          {root_.path().string(), true});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(root_ / "opt/fw-update-test/version.txt"), "1.0.1\n");
  EXPECT_EQ(dpkg_status(root_.path(), "fw-update-test"), "ii");
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(DebInstallTest, AFailingDpkgGivesItsStatusAndMessageAndCleansUp) {
  if (::geteuid() != 0) GTEST_SKIP() << "dpkg into a private root needs root here";
  auto deb = file_bytes(make_deb(work_.path(), "fw-update-test", "1.0.1"));
  deb.resize(deb.size() - 40);  // still an ar archive that starts right, but its data cut short
  auto installed = install_debian_package(sealed(deb), {root_.path().string(), true});
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with("dpkg -i exited with status ")) << installed.error();
  EXPECT_NE(installed.error().find("dpkg"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ / "opt/fw-update-test/version.txt"));
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(DebInstallTest, AnythingButADebianPackageIsRefusedBeforeWriting) {
  auto installed = install_debian_package(sealed(bytes_of("MZ not a package")), {root_.path().string(), true});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "invalid updater binary format");
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(DebInstallTest, WithoutPkexecTheAnswerSaysItIsMissingAndNothingRuns) {
  fs::path deb = make_deb(work_.path(), "fw-update-test", "1.0.1");
  std::string absent = (work_ / "no-such-pkexec").string();
  auto installed = install_debian_package(sealed_file(deb), {root_.path().string(), false, absent});
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("pkexec is missing"), std::string::npos) << installed.error();
  EXPECT_NE(installed.error().find(absent), std::string::npos) << installed.error();
  EXPECT_EQ(dpkg_status(root_.path(), "fw-update-test"), "");
  EXPECT_TRUE(tmp_is_empty());
}

// The root holds fw-present 1.0 (which provides fw-virtual), installed and configured.
TEST_F(DebInstallTest, DependenciesAreCheckedBeforeAnythingIsUnpacked) {
  if (::geteuid() != 0) GTEST_SKIP() << "dpkg into a private root needs root here";
  fs::path present = make_deb(work_.path(), "fw-present", "1.0", "Provides: fw-virtual (= 3.0)\n");
  run("dpkg --root=" + sh_quote(root_.path().string()) + " -i " + sh_quote(present.string()) + " >/dev/null");
  ASSERT_EQ(dpkg_status(root_.path(), "fw-present"), "ii");
  struct Case {
    std::string control;
    std::string unmet;  // empty: every relation is met
  };
  const Case cases[] = {
      {"Depends: fw-present\n", ""},
      {"Depends: fw-present (>= 1.0), fw-present (<< 2)\n", ""},
      {"Depends: fw-missing | fw-present\n", ""},
      {"Depends: fw-virtual\n", ""},
      {"Depends: fw-virtual (>= 2.0)\n", ""},
      {"Pre-Depends: fw-present\nDepends: fw-present\n", ""},
      {"Depends: fw-missing\n", "fw-missing"},
      {"Depends: fw-present (>= 1.1)\n", "fw-present (>= 1.1)"},
      {"Depends: fw-missing | fw-present (>> 1.0)\n", "fw-missing | fw-present (>> 1.0)"},
      {"Depends: fw-virtual (>= 4)\n", "fw-virtual (>= 4)"},
      {"Pre-Depends: fw-missing\n", "fw-missing"},
      {"Pre-Depends: fw-gone\nDepends: fw-present, fw-missing\n", "fw-gone, fw-missing"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    fs::path deb = make_deb(work_.path(), "fw-update-test", "1.0." + std::to_string(n++), c.control);
    SealedPackage package = sealed_file(deb);
    auto checked = check_dependencies(package, root_.path().string());
    if (c.unmet.empty()) {
      ASSERT_TRUE(checked) << checked.error();
      EXPECT_EQ(*checked, "fw-update-test");
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "the update was not installed because it needs packages that are not installed: " +
                                   c.unmet + ". Install them, then try again");
    auto installed = install_debian_package(package, {root_.path().string(), true});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), checked.error());
    // Nothing of it reached the root: no record, no file.
    EXPECT_EQ(read_file(root_ / "var/lib/dpkg/status").find("Package: fw-update-test"), std::string::npos);
    EXPECT_FALSE(fs::exists(root_ / "opt/fw-update-test"));
  }
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(DebInstallTest, AFailureAfterUnpackingSaysTheInstallationIsIncompleteAndHowToFinishIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "dpkg into a private root needs root here";
  give_root_a_shell(root_.path());
  fs::path deb = make_deb_with_scripts(work_.path(), "fw-update-test", "1.0.1",
                                       {{"postinst", "echo 'postinst gives up' >&2\nexit 1"}});
  auto installed = install_debian_package(sealed_file(deb), {root_.path().string(), true});
  ASSERT_FALSE(installed);
  const std::string& text = installed.error();
  EXPECT_TRUE(text.starts_with("the installation is incomplete: dpkg -i exited with status 1: ")) << text;
  EXPECT_NE(text.find("postinst gives up"), std::string::npos) << text;  // dpkg's own output is kept
  EXPECT_NE(text.find("\"sudo dpkg --root=" + root_.path().string() + " --configure -a\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"sudo apt-get -f install\""), std::string::npos) << text;
  EXPECT_EQ(dpkg_status(root_.path(), "fw-update-test"), "iF");
  EXPECT_TRUE(tmp_is_empty());
}

// The caller (a copy of this test program) is killed while dpkg runs a postinst that goes on
// writing afterwards: dpkg still finishes, and the package ends installed and configured.
TEST_F(DebInstallTest, DpkgFinishesWhenItsCallerIsKilled) {
  if (::geteuid() != 0) GTEST_SKIP() << "dpkg into a private root needs root here";
  fs::path flags = give_root_a_shell(root_.path());
  for (int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal);
    fs::path started = flags / "started", go = flags / "go", finished = flags / "finished";
    fs::remove(started);
    fs::remove(go);
    std::string body = wait_for_go() +
                       "\nn=0\nwhile [ $n -lt 200 ]; do n=$((n+1)); echo \"postinst writing line $n\"; "
                       "echo \"and to errors $n\" >&2; done\necho done > /flags/finished";
    fs::path deb = make_deb_with_scripts(work_.path(), "fw-update-test", "1.0." + std::to_string(signal),
                                         {{"postinst", body}});
    SealedPackage package = sealed_file(deb);
    pid_t caller = ::fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
      auto installed = install_debian_package(package, {root_.path().string(), true});
      ::_exit(installed ? 0 : 3);
    }
    ASSERT_TRUE(eventually([&] { return fs::exists(started); }));
    ::kill(caller, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(caller, &status, 0), caller);
    ASSERT_TRUE(WIFSIGNALED(status));
    write_file(go, "");
    EXPECT_TRUE(eventually([&] { return fs::exists(finished) && dpkg_status(root_.path(), "fw-update-test") == "ii"; }))
        << dpkg_status(root_.path(), "fw-update-test");
    EXPECT_EQ(read_file(root_ / "opt/fw-update-test/version.txt"), "1.0." + std::to_string(signal) + "\n");
    fs::remove(finished);
  }
}

// A caller that stops waiting (the application exits) gets its answer at once; dpkg goes on.
TEST_F(DebInstallTest, AStoppedWaitReturnsAtOnceAndDpkgGoesOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "dpkg into a private root needs root here";
  fs::path flags = give_root_a_shell(root_.path());
  fs::path started = flags / "started", go = flags / "go";
  fs::path deb = make_deb_with_scripts(work_.path(), "fw-update-test", "1.0.1", {{"preinst", wait_for_go()}});
  SealedPackage package = sealed_file(deb);
  std::stop_source stop;
  std::optional<Status> outcome;
  std::thread installer([&] { outcome = install_debian_package(package, {root_.path().string(), true}, stop.get_token()); });
  ASSERT_TRUE(eventually([&] { return fs::exists(started); }));
  stop.request_stop();
  installer.join();
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(outcome->error(), "dpkg is still installing the update");
  write_file(go, "");
  EXPECT_TRUE(eventually([&] { return dpkg_status(root_.path(), "fw-update-test") == "ii"; }));
}

// Between the verification and dpkg's last read of the package, a process of the same user
// (root here) rewrites, truncates and replaces whatever path dpkg was given, and writes into
// every descriptor of the sealed copy it can reach: the verified bytes are installed, or
// nothing is.
TEST_F(DebInstallTest, ThePackageDpkgReadsCannotBeSwappedAfterVerification) {
  if (::geteuid() != 0) GTEST_SKIP() << "dpkg into a private root needs root here";
  fs::path flags = give_root_a_shell(root_.path());
  fs::path started = flags / "started", go = flags / "go";
  auto scripts = std::map<std::string, std::string>{{"preinst", wait_for_go()}};
  fs::path good = make_deb_with_scripts(work_.path(), "fw-update-test", "1.0.1", scripts);
  fs::path evil = make_deb_with_scripts(work_.path(), "fw-update-test", "1.0.1", {}, "", "evil\n", "evil.deb");
  std::string evil_bytes = read_file(evil);

  SealedPackage package = sealed_file(good);
  std::optional<Status> outcome;
  std::thread installer([&] { outcome = install_debian_package(package, {root_.path().string(), true}); });
  ASSERT_TRUE(eventually([&] { return fs::exists(started); }));

  // The package argument of the dpkg running for this root.
  std::string handed_over;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string words = read_file(entry.path() / "cmdline");
    if (words.find("--root=" + root_.path().string()) == std::string::npos) continue;
    if (!words.starts_with("/usr/bin/dpkg")) continue;
    words.pop_back();
    handed_over = words.substr(words.rfind('\0') + 1);
  }
  ASSERT_FALSE(handed_over.empty());
  auto rewrite = [&](const std::string& path) {
    if (UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)); fd) {
      (void)!::write(fd.get(), evil_bytes.data(), evil_bytes.size());
    }
    if (UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC)); fd) {
      (void)!::pwrite(fd.get(), evil_bytes.data(), evil_bytes.size(), 0);
    }
  };
  rewrite(handed_over);
  fs::path replacement = work_ / "replacement.deb";
  write_file(replacement, evil_bytes);
  std::error_code ignored;
  fs::rename(replacement, handed_over, ignored);
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ignored)) {
    std::error_code unreadable;
    if (fs::read_symlink(entry.path(), unreadable).string().starts_with("/memfd:")) rewrite(entry.path().string());
  }

  write_file(go, "");
  installer.join();
  ASSERT_TRUE(outcome);
  if (*outcome) {
    EXPECT_EQ(read_file(root_ / "opt/fw-update-test/version.txt"), "1.0.1\n");
  } else {
    EXPECT_FALSE(fs::exists(root_ / "opt/fw-update-test/version.txt")) << outcome->error();
  }
  EXPECT_TRUE(*outcome) << outcome->error();
}

TEST_F(DebInstallTest, InstallVerifiesTheBytesAgain) {
  SigningKey key;
  fs::path deb = make_deb(work_.path(), "fw-update-test", "1.0.1");
  auto settings = std::make_shared<UpdaterSettings>();
  settings->pubkey = key.public_key();
  settings->build.installer_kind = "deb";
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

TEST_F(DebInstallTest, OnlyADebianBuildInstallsPackages) {
  SigningKey key;
  fs::path deb = make_deb(work_.path(), "fw-update-test", "1.0.1");
  auto settings = std::make_shared<UpdaterSettings>();
  settings->pubkey = key.public_key();
  settings->build.dpkg_root = root_.path().string();
  UpdateRecord record{"1.0.1", "", key.sign_file(deb, comment_for("1.0.1")), {}, {}, settings};
  for (std::string kind : {"", "unknown", "appimage", "rpm", "nsis", "DEB"}) {
    SCOPED_TRACE(kind);
    settings->build.installer_kind = kind;
    auto installed = Updater::install(record, file_bytes(deb));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(),
              "this copy was not installed from a Debian package, so it cannot install the update itself; "
              "install the new version the way this copy was installed");
  }
  EXPECT_EQ(dpkg_status(root_.path(), "fw-update-test"), "");
  EXPECT_TRUE(tmp_is_empty());
}

}  // namespace
}  // namespace fw::updater
