// Executing the program again after a restart: the installed path first, then the
// application's launcher, and exit code 1 with the reasons when neither starts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <iterator>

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

// From here on close_range fails with EINVAL, as it does for the close-on-exec flag on a
// kernel before 5.11.
bool refuse_close_range() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(RestartProgramDeathTest, TheNewProgramGetsOnlyTheStandardStreams) {
  // What this process holds without close-on-exec, as a library's socket or a plain file
  // may be, stays behind; also when the first program fails to start, and on a kernel that
  // cannot mark a range of descriptors at once.
  struct Case {
    std::vector<std::filesystem::path> programs;
    bool old_kernel;
  };
  const Case cases[] = {
      {{"/bin/sh"}, false},
      {{"/nonexistent/brivel-test/program", "/bin/sh"}, false},
      {{"/bin/sh"}, true},
  };
  for (const auto& [programs, old_kernel] : cases) {
    SCOPED_TRACE(programs.front().string() + (old_kernel ? ", older kernel" : ""));
    EXPECT_EXIT(
        {
          if (old_kernel && !refuse_close_range()) ::_exit(4);
          int sockets[2];
          if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0) ::_exit(3);
          if (::dup2(::open("/dev/null", O_RDONLY), 40) != 40) ::_exit(3);
          restart_program(programs, {"sh", "-c", "echo \"fds: $(ls /proc/self/fd | tr '\\n' ' ')end\" >&2; exit 7"});
        },
        testing::ExitedWithCode(7), "fds: 0 1 2 3 end");  // 3: the listing's own directory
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
