// Installing the staged update: nothing staged, failing installs that keep the pair, a package
// that is not the offered release and is not kept, a build that does not install packages, and
// a main thread that goes on answering during the install.
#include <gtest/gtest.h>

#include <future>

#include "src/updates/check_and_stage.hpp"
#include "src/updates/update_commands.hpp"
#include "unit/updater/deb_test_support.hpp"
#include "unit/updates/update_app.hpp"

namespace brivel {
namespace {

using namespace update_test;

class UpdateRestartTest : public ::testing::Test {
 protected:
  // Offers 1.4.1 with `package` as its (properly signed) package.
  void offer(const std::string& package) {
    fs::path file = files_ / "package";
    write_file(file, package);
    server_.file_route("/pkg/1.4.1", file);
    server_.json_route(kCheckPath, {{"version", "1.4.1"},
                                    {"url", server_.origin() + "/pkg/1.4.1"},
                                    {"signature", key_.sign_file(file, comment_for("1.4.1"))}});
  }

  // Calls update_restart from the main thread, as the page's call does. Its rejection; or
  // nothing, when the loop ended (the restart) with the call unanswered.
  struct Call {
    std::shared_ptr<std::promise<std::string>> rejected = std::make_shared<std::promise<std::string>>();
    std::future<std::string> answer = rejected->get_future();
  };
  static std::shared_ptr<Call> start_restart(UpdateApp& app) {
    auto call = std::make_shared<Call>();
    fw::AppHandle handle = app.app();
    EXPECT_TRUE(handle.run_on_main_thread([handle, call] {
      update_restart(handle, [call](std::string text) { call->rejected->set_value(std::move(text)); });
    }));
    return call;
  }
  static std::optional<std::string> outcome(UpdateApp& app, Call& call) {
    bool settled = app.backend().wait_until(
        [&] {
          return call.answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready || !app.backend().running();
        },
        std::chrono::seconds(120));
    EXPECT_TRUE(settled);
    if (call.answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return call.answer.get();
    return std::nullopt;
  }
  static std::optional<std::string> restart(UpdateApp& app) { return outcome(app, *start_restart(app)); }

  UpdateServer server_;
  SigningKey key_;
  TempDir files_;
};

TEST_F(UpdateRestartTest, NothingStagedIsNoUpdate) {
  UpdateApp app(server_, key_);
  EXPECT_EQ(restart(app), "no update");
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(staged_version(app.pending()));
  EXPECT_TRUE(app.backend().running());
}

TEST_F(UpdateRestartTest, AFailedInstallKeepsThePairForAnotherTryWithoutANewDownload) {
  UpdateApp app(server_, key_);
  offer("MZ: a signed package that is not a Debian package");
  ASSERT_TRUE(update_check(app.app()));
  size_t requests = server_.requests().size();
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(restart(app), "invalid updater binary format");
    EXPECT_EQ(staged_version(app.pending()), "1.4.1");
  }
  EXPECT_EQ(server_.requests().size(), requests);
}

TEST_F(UpdateRestartTest, ABuildThatIsNotADebianPackageKeepsThePair) {
  TempDir work;
  UpdateApp app(server_, key_, {.dpkg_root = (work / "root").string(), .installer_kind = "appimage"});
  make_dpkg_root(work / "root");
  offer(read_file(make_deb(work.path(), "fw-update-test", "1.4.1")));
  ASSERT_TRUE(update_check(app.app()));
  EXPECT_EQ(restart(app),
            "this copy was not installed from a Debian package, so it cannot install the update itself; "
            "install the new version the way this copy was installed");
  EXPECT_EQ(staged_version(app.pending()), "1.4.1");
  EXPECT_EQ(dpkg_status(work / "root", "fw-update-test"), "");
  EXPECT_TRUE(app.backend().running());
}

TEST_F(UpdateRestartTest, UnmetDependenciesAreRefusedBeforeUnpackingAndKeepThePair) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs dpkg as root";
  TempDir work;
  fs::path root = work.path() / "root";
  make_dpkg_root(root);
  UpdateApp app(server_, key_, {.dpkg_root = root.string()});
  offer(read_file(make_deb(work.path(), "fw-update-test", "1.4.1", "Depends: fw-update-test-missing (>= 2)\n")));
  ASSERT_TRUE(update_check(app.app()));
  EXPECT_EQ(restart(app),
            "the update was not installed because it needs packages that are not installed: "
            "fw-update-test-missing (>= 2). Install them, then try again");
  EXPECT_EQ(read_file(root / "var/lib/dpkg/status"), "");
  EXPECT_FALSE(fs::exists(root / "opt/fw-update-test"));
  EXPECT_EQ(staged_version(app.pending()), "1.4.1");
  EXPECT_TRUE(app.backend().running());
}

// An older package of the application, signed with a trusted comment that names no version, is
// offered as a newer release: it is staged (the signature holds), then refused before dpkg
// runs, and not kept: a later restart has nothing to install.
TEST_F(UpdateRestartTest, AnOlderPackageOfferedAsANewerReleaseIsRefusedAndNotKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs dpkg as root";
  TempDir work;
  fs::path root = work.path() / "root";
  make_dpkg_root(root);
  run("dpkg --root=" + sh_quote(root.string()) + " -i " +
      sh_quote(make_deb(work.path(), "fw-update-test", "1.4.1").string()) + " >/dev/null");
  UpdateApp app(server_, key_, {.dpkg_root = root.string()});
  fs::path old = make_deb(work.path(), "fw-update-test", "1.4.0");
  server_.file_route("/pkg/1.4.3", old);
  server_.json_route(kCheckPath, {{"version", "1.4.3"},
                                  {"url", server_.origin() + "/pkg/1.4.3"},
                                  {"signature", key_.sign_file(old, "timestamp:1760000000\tfile:package.deb")}});
  ASSERT_TRUE(update_check(app.app()));
  ASSERT_EQ(staged_version(app.pending()), "1.4.3");
  EXPECT_EQ(restart(app),
            "the update was not installed because its package is not the release that was offered: "
            "the package is fw-update-test 1.4.0, the release is fw-update-test 1.4.3");
  EXPECT_FALSE(staged_version(app.pending()));
  EXPECT_EQ(restart(app), "no update");
  EXPECT_EQ(dpkg_status(root, "fw-update-test"), "ii");
  EXPECT_EQ(read_file(root / "opt/fw-update-test/version.txt"), "1.4.1\n");
  EXPECT_TRUE(app.backend().running());
}

TEST_F(UpdateRestartTest, AnInstallThatReturnsEmptiesThePairAndRestarts) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs dpkg as root";
  TempDir work;
  fs::path root = work.path() / "root";
  make_dpkg_root(root);
  UpdateApp app(server_, key_, {.dpkg_root = root.string()});
  offer(read_file(make_deb(work.path(), "fw-update-test", "1.4.1")));
  ASSERT_TRUE(update_check(app.app()));
  // The restart ends the loop (the headless run does not execute the program again), and the
  // call is never answered.
  EXPECT_EQ(restart(app), std::nullopt);
  EXPECT_FALSE(app.backend().running());
  EXPECT_EQ(read_file(root / "opt/fw-update-test/version.txt"), "1.4.1\n");
  EXPECT_FALSE(staged_version(app.pending()));
}

// While dpkg waits in the package's preinst (as it would behind a password prompt), the main
// thread runs other work.
TEST_F(UpdateRestartTest, TheMainThreadGoesOnWhileTheInstallRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs dpkg as root";
  TempDir work;
  fs::path root = work.path() / "root";
  make_dpkg_root(root);
  fs::path flags = give_root_a_shell(root);
  fs::path started = flags / "started", go = flags / "go";
  UpdateApp app(server_, key_, {.dpkg_root = root.string()});
  offer(read_file(make_deb_with_scripts(work.path(), "fw-update-test", "1.4.1", {{"preinst", wait_for_go()}})));
  ASSERT_TRUE(update_check(app.app()));
  auto call = start_restart(app);
  ASSERT_TRUE(eventually([&] { return fs::exists(started); }));

  auto answered = std::make_shared<std::promise<bool>>();
  auto on_main = answered->get_future();
  fw::AppHandle handle = app.app();
  ASSERT_TRUE(handle.run_on_main_thread([handle, answered] { answered->set_value(handle.on_main_thread()); }));
  bool main_thread_free = on_main.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  write_file(go, "");  // let dpkg go on either way, so that nothing is left waiting
  ASSERT_TRUE(main_thread_free);
  EXPECT_TRUE(on_main.get());
  EXPECT_EQ(outcome(app, *call), std::nullopt);
  EXPECT_EQ(read_file(root / "opt/fw-update-test/version.txt"), "1.4.1\n");
}

// A second call while an install runs waits for the first to let go of the pair, then tries
// the same pair itself; each call gets its own answer.
TEST_F(UpdateRestartTest, ASecondCallWaitsForTheRunningInstall) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs dpkg as root";
  TempDir work;
  fs::path root = work.path() / "root";
  make_dpkg_root(root);
  fs::path flags = give_root_a_shell(root);
  UpdateApp app(server_, key_, {.dpkg_root = root.string()});
  offer(read_file(make_deb_with_scripts(work.path(), "fw-update-test", "1.4.1",
                                        {{"postinst", wait_for_go() + "\necho 'postinst gives up' >&2\nexit 1"}})));
  ASSERT_TRUE(update_check(app.app()));
  auto first = start_restart(app);
  ASSERT_TRUE(eventually([&] { return fs::exists(flags / "started"); }));
  auto second = start_restart(app);
  // The second is not answered while the first install holds the pair.
  EXPECT_EQ(second->answer.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  write_file(flags / "go", "");
  auto first_answer = outcome(app, *first);
  auto second_answer = outcome(app, *second);
  ASSERT_TRUE(first_answer && second_answer);
  EXPECT_TRUE(first_answer->starts_with("the installation is incomplete: dpkg -i exited with status 1: "))
      << *first_answer;
  EXPECT_TRUE(second_answer->starts_with("the installation is incomplete: dpkg -i exited with status 1: "))
      << *second_answer;
  EXPECT_EQ(staged_version(app.pending()), "1.4.1");
  EXPECT_TRUE(app.backend().running());
}

}  // namespace
}  // namespace brivel
