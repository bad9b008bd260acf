// Installing a Debian package with dpkg into a private root (never the machine's own): the
// sealed bytes, the dependency check before unpacking, dpkg outliving its caller, and what a
// failure says.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <sstream>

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

// Sets environment variables for its lifetime, and puts back what was there before.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, old] : saved_) {
      if (old) ::setenv(name.c_str(), old->c_str(), 1); else ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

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
  const std::string hand_over =
      "exec 3<&0 </dev/null; export DEBIAN_FRONTEND=noninteractive; exec /usr/bin/dpkg \"$@\" \"/proc/$$/fd/3\"";
  const Argv dpkg_words = {"--force-confdef", "--force-confold", "-i", "--"};
  auto joined = [](Argv head, const Argv& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  EXPECT_EQ(dpkg_command({.as_root = true}), joined({"/bin/sh", "-c", hand_over, "sh"}, dpkg_words));
  EXPECT_EQ(dpkg_command({.as_root = false}),
            joined({"/usr/bin/pkexec", "/bin/sh", "-c", hand_over, "sh"}, dpkg_words));
  EXPECT_EQ(dpkg_command({.dpkg_root = "/srv/root", .as_root = true}),
            joined({"/bin/sh", "-c", hand_over, "sh", "--root=/srv/root"}, dpkg_words));
  EXPECT_EQ(dpkg_command({.dpkg_root = "/srv/root", .as_root = false}),
            joined({"/usr/bin/pkexec", "/bin/sh", "-c", hand_over, "sh", "--root=/srv/root"}, dpkg_words));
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

// dpkg asks what to do with a configuration file changed since it was installed: nothing may
// answer (the package bytes least of all), and the local change is kept.
TEST_F(DebInstallTest, ALocallyChangedConfigurationFileIsKeptWithoutAQuestion) {
  if (::geteuid() != 0) GTEST_SKIP() << "dpkg into a private root needs root here";
  auto version = [&](const std::string& number, const std::string& shipped) {
    return build_deb(work_.path(), {.name = "fw-update-test", .version = number,
                                    .conffiles = {{"etc/fw-update-test.conf", shipped}}});
  };
  auto first = install_debian_package(sealed_file(version("1.0.1", "shipped with 1.0.1\n")), {root_.path().string(), true});
  ASSERT_TRUE(first) << first.error();
  write_file(root_ / "etc/fw-update-test.conf", "changed here\n");
  auto second = install_debian_package(sealed_file(version("1.0.2", "shipped with 1.0.2\n")), {root_.path().string(), true});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(dpkg_status(root_.path(), "fw-update-test"), "ii");
  EXPECT_EQ(read_file(root_ / "opt/fw-update-test/version.txt"), "1.0.2\n");
  EXPECT_EQ(read_file(root_ / "etc/fw-update-test.conf"), "changed here\n");
  EXPECT_TRUE(tmp_is_empty());
}

// pkexec refuses to run with some values of the variables it keeps (a SHELL outside
// /etc/shells, a LANG with "/" or ".."), and nothing of this process's environment belongs to
// a program run as root: pkexec gets a fixed one. A stand-in pkexec notes what it was given.
TEST_F(DebInstallTest, PkexecGetsAFixedEnvironmentOfItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "dpkg into a private root needs root here";
  fs::path noted = work_ / "pkexec-environment";
  fs::path pkexec = work_ / "pkexec";
  write_file(pkexec, "#!/bin/sh\n/usr/bin/env > " + sh_quote(noted.string()) + "\nexec \"$@\"\n");
  ::chmod(pkexec.c_str(), 0755);
  ScopedEnvironment environment({{"SHELL", "/not/a/listed/shell"}, {"LANG", "../../en_US.UTF-8"},
                                 {"FW_UPDATE_TEST_SECRET", "kept by the caller"}});
  auto installed = install_debian_package(sealed_file(make_deb(work_.path(), "fw-update-test", "1.0.1")),
                                          {root_.path().string(), false, pkexec.string()});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(dpkg_status(root_.path(), "fw-update-test"), "ii");
  std::string seen = read_file(noted);
  // A shell adds PWD of its own; nothing else is there but the fixed words.
  std::string without_pwd;
  std::istringstream lines(seen);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("PWD=")) without_pwd += line + "\n";
  }
  EXPECT_EQ(without_pwd, "PATH=/usr/sbin:/usr/bin:/sbin:/bin\nLC_ALL=C\n") << seen;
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

// The root holds, installed and configured: fw-present 1.0 (which provides fw-virtual), and
// fw-native 1.0 for this machine's architecture. fw-trigger-target has triggers pending, and
// fw-trigger-source awaits them (dpkg runs them on its way and configures what depends on
// them). Two i386 packages provide virtual packages: fw-foreign-provider (no Multi-Arch: dpkg
// does not count what it provides for a package of another architecture) and
// fw-foreign-ma-provider (Multi-Arch: foreign, counted). Some cases run the check from an
// environment that would change the architecture Dpkg::Deps reads relations for.
TEST_F(DebInstallTest, DependenciesAreCheckedBeforeAnythingIsUnpacked) {
  if (::geteuid() != 0) GTEST_SKIP() << "dpkg into a private root needs root here";
  std::string root = sh_quote(root_.path().string());
  std::string native = run("dpkg --print-architecture");
  native.pop_back();
  auto install = [&](const std::string& options, const DebSpec& spec) {
    run("dpkg --root=" + root + " " + options + " -i " + sh_quote(build_deb(work_.path(), spec).string()) + " >/dev/null");
  };
  run("dpkg --root=" + root + " --add-architecture i386");
  install("", {.name = "fw-present", .version = "1.0", .control = "Provides: fw-virtual (= 3.0)\n"});
  install("", {.name = "fw-native", .version = "1.0", .architecture = native});
  install("", {.name = "fw-trigger-target", .version = "1.0", .triggers = "interest fw-test-trigger\n"});
  install("--no-triggers", {.name = "fw-trigger-source", .version = "1.0", .triggers = "activate fw-test-trigger\n"});
  install("", {.name = "fw-foreign-provider", .version = "1.0", .architecture = "i386",
               .control = "Provides: fw-virtual-foreign\n"});
  install("", {.name = "fw-foreign-ma-provider", .version = "1.0", .architecture = "i386",
               .control = "Multi-Arch: foreign\nProvides: fw-virtual-ma\n"});
  ASSERT_EQ(dpkg_status(root_.path(), "fw-present"), "ii");
  ASSERT_EQ(dpkg_status(root_.path(), "fw-native"), "ii");
  ASSERT_EQ(dpkg_status(root_.path(), "fw-trigger-target"), "it");
  ASSERT_EQ(dpkg_status(root_.path(), "fw-trigger-source"), "iW");
  ASSERT_EQ(dpkg_status(root_.path(), "fw-foreign-provider"), "ii");

  // A compiler that says it builds for another architecture.
  fs::path cross = work_ / "arm-linux-gnueabihf-gcc";
  write_file(cross, "#!/bin/sh\necho arm-linux-gnueabihf\n");
  ::chmod(cross.c_str(), 0755);
  struct Case {
    std::string control;
    std::string unmet;  // empty: every relation is met
    std::string architecture = "all";  // the update's
    std::map<std::string, std::string> environment = {};  // the caller's, for this case
  };
  const Case cases[] = {
      {"Depends: fw-present\n", ""},
      {"Depends: fw-present (>= 1.0), fw-present (<< 2)\n", ""},
      {"Depends: fw-missing | fw-present\n", ""},
      {"Depends: fw-virtual\n", ""},
      {"Depends: fw-virtual (>= 2.0)\n", ""},
      {"Pre-Depends: fw-present\nDepends: fw-present\n", ""},
      {"Depends: fw-native\n", ""},
      {"Depends: fw-native\n", "", native},
      {"Depends: fw-native\n", "", native, {{"DEB_HOST_ARCH", "i386"}}},
      {"Depends: fw-native\n", "", "all", {{"DEB_HOST_ARCH", "i386"}, {"DEB_BUILD_ARCH", "i386"}}},
      {"Depends: fw-native\n", "", native, {{"CC", cross.string()}}},
      {"Depends: fw-present, fw-native\n", "", "all", {{"CC", (work_ / "no-such-compiler").string()}}},
      {"Depends: fw-present, fw-native\n", "", native, {{"PATH", (work_ / "no-such-directory").string()}}},
      {"Depends: fw-trigger-target (>= 1.0)\n", ""},
      {"Depends: fw-trigger-source\n", ""},
      {"Depends: fw-virtual-ma\n", ""},
      {"Depends: fw-missing\n", "fw-missing"},
      {"Depends: fw-present (>= 1.1)\n", "fw-present (>= 1.1)"},
      {"Depends: fw-missing | fw-present (>> 1.0)\n", "fw-missing | fw-present (>> 1.0)"},
      {"Depends: fw-virtual (>= 4)\n", "fw-virtual (>= 4)"},
      {"Pre-Depends: fw-missing\n", "fw-missing"},
      {"Pre-Depends: fw-gone\nDepends: fw-present, fw-missing\n", "fw-gone, fw-missing"},
      {"Depends: fw-virtual-foreign\n", "fw-virtual-foreign"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string trace = c.control + "for " + c.architecture;
    for (const auto& [name, value] : c.environment) trace += ", " + name + "=" + value;
    SCOPED_TRACE(trace);
    fs::path deb = build_deb(work_.path(), {.name = "fw-update-test", .version = "1.0." + std::to_string(n++),
                                            .architecture = c.architecture, .control = c.control});
    SealedPackage package = sealed_file(deb);
    ScopedEnvironment environment(c.environment);
    auto checked = check_dependencies(package, root_.path().string());
    // Each case on its own: a failing one does not hide the next.
    if (c.unmet.empty()) {
      EXPECT_TRUE(checked) << checked.error();
      if (checked) {
        EXPECT_EQ(*checked, "fw-update-test");
      }
      continue;
    }
    EXPECT_FALSE(checked) << *checked;
    if (checked) continue;
    EXPECT_EQ(checked.error(), "the update was not installed because it needs packages that are not installed: " +
                                   c.unmet + ". Install them, then try again");
    auto installed = install_debian_package(package, {root_.path().string(), true});
    EXPECT_FALSE(installed);
    if (!installed) {
      EXPECT_EQ(installed.error(), checked.error());
    }
    // Nothing of it reached the root: no record, no file.
    EXPECT_EQ(read_file(root_ / "var/lib/dpkg/status").find("Package: fw-update-test"), std::string::npos);
    EXPECT_FALSE(fs::exists(root_ / "opt/fw-update-test"));
  }
  EXPECT_TRUE(tmp_is_empty());
}

// A database dpkg-query cannot read is a failed check, not a list of missing packages.
TEST_F(DebInstallTest, AnUnreadableDatabaseFailsTheCheck) {
  write_file(root_ / "var/lib/dpkg/status", "not a status file\n\n");
  SealedPackage package = sealed_file(make_deb(work_.path(), "fw-update-test", "1.0.1", "Depends: fw-present\n"));
  auto checked = check_dependencies(package, root_.path().string());
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().starts_with("the update's dependencies could not be checked: perl exited with status "))
      << checked.error();
  EXPECT_NE(checked.error().find("dpkg-query"), std::string::npos) << checked.error();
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
  settings->build.deb_package = "fw-update-test";
  UpdateRecord record;
  record.version = "1.0.1";
  record.signature = key.sign_file(deb, comment_for("1.0.1"));
  record.settings = settings;
  auto bytes = file_bytes(deb);
  bytes.back() ^= 1;
  auto installed = Updater::install(record, bytes);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().text, "signature verification failed");
  EXPECT_FALSE(fs::exists(root_ / "opt/fw-update-test"));
  EXPECT_TRUE(tmp_is_empty());

  // Signed for another version than the record says: refused too.
  record.signature = key.sign_file(deb, comment_for("1.0.2"));
  auto rebound = Updater::install(record, file_bytes(deb));
  ASSERT_FALSE(rebound);
  EXPECT_TRUE(rebound.error().text.starts_with("The update was signed for version 1.0.2")) << rebound.error().text;
  EXPECT_FALSE(rebound.error().package_rejected);
}

// dpkg installs an older version over a newer one, and a signature need not name a version:
// the package's own name and version must be the application's and the offered release's
// (in Debian form), or nothing is installed and the package is marked as never installable.
TEST_F(DebInstallTest, OnlyTheOfferedReleaseOfTheApplicationsOwnPackageIsInstalled) {
  if (::geteuid() != 0) GTEST_SKIP() << "dpkg into a private root needs root here";
  SigningKey key;
  auto settings = std::make_shared<UpdaterSettings>();
  settings->pubkey = key.public_key();
  settings->build.installer_kind = "deb";
  settings->build.dpkg_root = root_.path().string();
  settings->build.deb_package = "fw-update-test";
  struct Case {
    std::string name;     // the package's
    std::string version;  // the package's
    std::string release;  // the record's
    bool installs;
  };
  const Case cases[] = {
      {"fw-update-test", "1.4.1", "1.4.1", true},
      {"fw-update-test", "1.4.0", "1.4.3", false},  // an older package offered as a newer release
      {"fw-update-test", "1.4.3", "1.4.3", true},
      {"fw-other-app", "1.4.4", "1.4.4", false},
      {"fw-update-test", "1.5.0~beta.1", "1.5.0-beta.1", true},
      {"fw-update-test", "1.5.0-beta.1", "1.5.0-beta.1", false},
      {"fw-update-test", "1.5.0~rc.1", "1.5.0", false},
  };
  std::string installed_version;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.version + " as " + c.release);
    fs::path deb = build_deb(work_.path(), {.name = c.name, .version = c.version});
    // Signed with a trusted comment that names no version.
    UpdateRecord record{c.release, "", key.sign_file(deb, "timestamp:1760000000\tfile:package.deb"), {}, {}, settings};
    auto installed = Updater::install(record, file_bytes(deb));
    if (c.installs) {
      ASSERT_TRUE(installed) << installed.error().text;
      installed_version = c.version;
    } else {
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error().text,
                "the update was not installed because its package is not the release that was offered: the package is " +
                    c.name + " " + c.version + ", the release is fw-update-test " + debian_version(c.release));
      EXPECT_TRUE(installed.error().package_rejected);
    }
    EXPECT_EQ(run("dpkg-query --admindir=" + sh_quote(dpkg_admin_dir(root_.path().string())) +
                  " -W -f='${Version}' fw-update-test"),
              installed_version);
    EXPECT_EQ(dpkg_status(root_.path(), "fw-other-app"), "");
  }
  EXPECT_TRUE(tmp_is_empty());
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
    EXPECT_EQ(installed.error().text,
              "this copy was not installed from a Debian package, so it cannot install the update itself; "
              "install the new version the way this copy was installed");
  }
  EXPECT_EQ(dpkg_status(root_.path(), "fw-update-test"), "");
  EXPECT_TRUE(tmp_is_empty());
}

}  // namespace
}  // namespace fw::updater
