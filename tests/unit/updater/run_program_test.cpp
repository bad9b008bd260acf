// Helper programs get what is handed to them and nothing else of this process: no descriptor
// it holds open, whether marked close-on-exec or not, and none of its environment.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "framework/base/unique_fd.hpp"
#include "framework/updater/run_program.hpp"

namespace fw::updater {
namespace {

// A descriptor this process holds open without close-on-exec, as a library's socket may be,
// at a number far from those the test's own files take.
class InheritableDescriptor {
 public:
  InheritableDescriptor() {
    UniqueFd file(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    fd_.reset(::fcntl(file.get(), F_DUPFD, 200));  // F_DUPFD leaves close-on-exec off
  }
  int fd() const { return fd_.get(); }
  std::string path_in_child() const { return "/proc/self/fd/" + std::to_string(fd_.get()); }

 private:
  UniqueFd fd_;
};

TEST(RunProgramTest, ARunProgramSeesNoInheritedDescriptor) {
  InheritableDescriptor inherited;
  ASSERT_GE(inherited.fd(), 200);
  ASSERT_EQ(::fcntl(inherited.fd(), F_GETFD) & FD_CLOEXEC, 0);
  // The same program sees what is handed to it on purpose: its standard input.
  auto handed = run_program({"/usr/bin/test", "-e", "/proc/self/fd/0"}, {.stdin_fd = inherited.fd()});
  ASSERT_TRUE(handed) << handed.error();
  EXPECT_TRUE(handed->exited && handed->code == 0);
  auto seen = run_program({"/usr/bin/test", "-e", inherited.path_in_child()});
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_TRUE(seen->exited);
  EXPECT_EQ(seen->code, 1) << "the program saw descriptor " << inherited.fd();
}

TEST(RunProgramTest, ADetachedProgramSeesNoInheritedDescriptor) {
  InheritableDescriptor inherited;
  UniqueFd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  UniqueFd output(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  auto wait_for = [&](const std::string& path) -> int {
    auto started = start_detached({{"/usr/bin/test", "-e", path}, input.get(), output.get()});
    if (!started) {
      ADD_FAILURE() << started.error();
      return -1;
    }
    auto ended = wait_detached(*started);
    if (!ended || !*ended || !(*ended)->exited) {
      ADD_FAILURE() << "the program did not exit";
      return -1;
    }
    return (*ended)->code;
  };
  EXPECT_EQ(wait_for("/proc/self/fd/2"), 0);
  EXPECT_EQ(wait_for(inherited.path_in_child()), 1) << "the program saw descriptor " << inherited.fd();
}

TEST(RunProgramTest, ProgramsGetAFixedEnvironment) {
  ::setenv("FW_RUN_PROGRAM_TEST_SECRET", "of the caller", 1);
  auto ran = run_program({"/usr/bin/env"});
  ::unsetenv("FW_RUN_PROGRAM_TEST_SECRET");
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->output, "PATH=/usr/sbin:/usr/bin:/sbin:/bin\nLC_ALL=C\n");
  auto given = run_program({"/usr/bin/env"}, {.environment = {"ONLY=this"}});
  ASSERT_TRUE(given) << given.error();
  EXPECT_EQ(given->output, "ONLY=this\n");
}

TEST(RunProgramTest, ErrorsCanBeKeptApartFromTheOutput) {
  auto ran = run_program({"/bin/sh", "-c", "echo out; echo err >&2; echo more"}, {.separate_errors = true});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->output, "out\nmore\n");
  EXPECT_EQ(ran->errors, "err\n");
  auto merged = run_program({"/bin/sh", "-c", "echo out; echo err >&2"});
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(merged->output, "out\nerr\n");
  EXPECT_EQ(merged->errors, "");
}

}  // namespace
}  // namespace fw::updater
