/*
 * Tests the helpers that locate executables: stripping the kernel's deleted mark from a link text,
 * finding this test binary's own path and directory, and searching a colon-separated directory
 * list for a program. The search cases run in a scratch tree that the fixture builds for each test
 * under the temp directory. The working directory is moved into that tree, so any lookup that
 * wrongly used the working directory would find a program there.
 */
#include "framework/base/executable.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fw {
namespace {

namespace fs = std::filesystem;

// Only one exact trailing " (deleted)", with its leading space, is removed. A mark inside the path
// or without the space stays, and a doubled mark loses only its last copy.
TEST(StripDeletedSuffix, DropsOnlyTheKernelsTrailingMark) {
  struct Case {
    const char* link;
    const char* path;
  };
  const Case cases[] = {
      {"/opt/app/bin/app", "/opt/app/bin/app"},
      {"/opt/app/bin/app (deleted)", "/opt/app/bin/app"},
      {"/opt/app (deleted)/bin/app", "/opt/app (deleted)/bin/app"},
      {"/opt/app/bin/app (deleted) (deleted)", "/opt/app/bin/app (deleted)"},
      {"/opt/app/bin/app(deleted)", "/opt/app/bin/app(deleted)"},
      {" (deleted)", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(strip_deleted_suffix(c.link), c.path);
  }
}

TEST(ExecutablePath, NamesThisTestBinary) {
  auto path = executable_path();
  ASSERT_TRUE(path) << path.error();
  // This uses equivalent rather than string equality, so a different spelling of the same file
  // still passes.
  EXPECT_TRUE(fs::equivalent(*path, "/proc/self/exe"));
  auto dir = executable_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, path->parent_path());
}

class FindProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time from sharing one tree, and
    // remove_all clears anything left by an earlier run with the same id.
    root_ = fs::temp_directory_path() / ("find-program-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    for (const char* dir : {"a", "b", "c", "work"}) fs::create_directories(root_ / dir);
    // In directory a both names fail: plain lacks execute bits and tool is a directory, so the
    // search has to go on to b or c.
    make("a/plain", 0644);       // not executable
    make("b/plain", 0755);
    make("c/plain", 0755);
    make("work/local", 0755);    // only in the working directory
    fs::create_directories(root_ / "a/tool");  // a directory of the program's name
    make("c/tool", 0755);
    // The old working directory is saved so TearDown can return to it before it deletes the tree.
    previous_ = fs::current_path();
    fs::current_path(root_ / "work");
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(root_);
  }
  void make(const char* relative, mode_t mode) {
    std::ofstream(root_ / relative) << "#!/bin/sh\n";
    ::chmod((root_ / relative).c_str(), mode);
  }
  std::string dir(const char* name) const { return (root_ / name).string(); }

  fs::path root_;
  fs::path previous_;
};

TEST_F(FindProgramTest, SearchesTheListedDirectoriesInOrderAndNeverTheWorkingDirectory) {
  const std::string a = dir("a"), b = dir("b"), c = dir("c");
  struct Case {
    std::string program;
    std::string path;
    std::string found;  // empty: not found
    std::string error;
  };
  const Case cases[] = {
      {"plain", b + ":" + c, b + "/plain", ""},
      {"plain", c + ":" + b, c + "/plain", ""},
      // A non-executable match is passed over; if nothing better follows, its reason stands.
      {"plain", a + ":" + b, b + "/plain", ""},
      {"plain", a, "", "Permission denied (os error 13)"},
      // A directory of that name is no program.
      {"tool", a + ":" + c, c + "/tool", ""},
      {"tool", a, "", "No such file or directory (os error 2)"},
      // Empty entries (leading, doubled, trailing, the whole value) do not mean ".".
      {"local", ":" + b, "", "No such file or directory (os error 2)"},
      {"local", b + "::" + c, "", "No such file or directory (os error 2)"},
      {"local", b + ":", "", "No such file or directory (os error 2)"},
      {"local", "", "", "No such file or directory (os error 2)"},
      {"plain", "::" + b + "::", b + "/plain", ""},
      // A name with a slash is taken as it is, unsearched.
      {"./local", b, "./local", ""},
      {"/no/such/program", b, "/no/such/program", ""},
      {"", b, "", "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.program + "\" in \"" + c.path + "\"");
    auto found = find_program(c.program, c.path);
    // An empty expected path marks a row that must fail, and its error text, os error number
    // included, is compared exactly.
    if (c.found.empty()) {
      // The message runs only when the assertion fails, which is when found holds a path, so it
      // shows the path that was wrongly returned.
      ASSERT_FALSE(found) << *found;
      EXPECT_EQ(found.error(), c.error);
    } else {
      ASSERT_TRUE(found) << found.error();
      EXPECT_EQ(*found, c.found);
    }
  }
}

}  // namespace
}  // namespace fw
