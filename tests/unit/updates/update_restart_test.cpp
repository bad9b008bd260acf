// Installing the staged update: nothing staged, failing installs that keep the pair.
#include <gtest/gtest.h>

#include "src/updates/check_and_stage.hpp"
#include "src/updates/update_commands.hpp"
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

  UpdateServer server_;
  SigningKey key_;
  TempDir files_;
};

TEST_F(UpdateRestartTest, NothingStagedIsNoUpdate) {
  UpdateApp app(server_, key_);
  auto result = update_restart(app.app());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "no update");
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(staged_version(app.pending()));
}

TEST_F(UpdateRestartTest, AFailedInstallKeepsThePairForAnotherTryWithoutANewDownload) {
  UpdateApp app(server_, key_);
  offer("MZ: a signed package that is not a Debian package");
  ASSERT_TRUE(update_check(app.app()));
  size_t requests = server_.requests().size();
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    auto result = update_restart(app.app());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "invalid updater binary format");
    EXPECT_EQ(staged_version(app.pending()), "1.4.1");
  }
  EXPECT_EQ(server_.requests().size(), requests);
}

TEST_F(UpdateRestartTest, AFailingDpkgRunReturnsItsStatusAndKeepsThePair) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs dpkg as root";
  TempDir work;
  fs::path root = work.path() / "root";
  make_dpkg_root(root);
  UpdateApp app(server_, key_, {.dpkg_root = root.string()});
  // Its dependency is missing from the private root, so dpkg leaves it unconfigured and fails.
  offer(read_file(make_deb(work.path(), "fw-update-test", "1.4.1", "Depends: fw-update-test-missing\n")));
  ASSERT_TRUE(update_check(app.app()));
  auto result = update_restart(app.app());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("dpkg -i exited with status 1: ")) << result.error();
  EXPECT_NE(result.error().find("fw-update-test-missing"), std::string::npos) << result.error();
  EXPECT_EQ(staged_version(app.pending()), "1.4.1");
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
  auto result = update_restart(app.app());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(root / "opt/fw-update-test/version.txt"), "1.4.1\n");
  EXPECT_FALSE(staged_version(app.pending()));
  // The restart ends the loop (the headless run does not execute the program again).
  EXPECT_TRUE(app.backend().wait_until([&] { return !app.backend().running(); }));
}

}  // namespace
}  // namespace brivel
