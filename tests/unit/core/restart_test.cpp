// Executing the program again after a restart: the installed path first, then the
// application's launcher, and exit code 1 with the reasons when neither starts.
#include <gtest/gtest.h>

#include "framework/core/restart.hpp"

namespace fw {
namespace {

TEST(RestartProgramDeathTest, TheFirstProgramThatStartsReplacesTheProcessWithTheArguments) {
  struct Case {
    std::vector<std::filesystem::path> programs;
  };
  const Case cases[] = {
      {{"/bin/sh"}},
      {{"/nonexistent/brivel-test/program", "/bin/sh"}},
      {{"", "/bin/sh"}},
      {{"/proc/self/cwd", "/bin/sh"}},  // a directory: EACCES, then the fallback
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.programs.front().string());
    EXPECT_EXIT(restart_program(c.programs, {"sh", "-c", "echo \"$0|$1\" >&2; exit 7", "restarted", "two words"}),
                testing::ExitedWithCode(7), "restarted\\|two words");
  }
}

TEST(RestartProgramDeathTest, WhenNothingStartsItExitsOneWithEveryReason) {
  EXPECT_EXIT(restart_program({"/nonexistent/brivel-test/a", "/nonexistent/brivel-test/b"}, {"a"}),
              testing::ExitedWithCode(1),
              "failed to restart the application: /nonexistent/brivel-test/a: No such file or directory.*; "
              "/nonexistent/brivel-test/b: No such file or directory");
  EXPECT_EXIT(restart_program({}, {"a"}), testing::ExitedWithCode(1),
              "failed to restart the application: no program to start");
}

}  // namespace
}  // namespace fw
