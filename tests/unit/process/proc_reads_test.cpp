// The tests' own /proc reads, on a real child at each step of its end: running, a zombie,
// and reaped, also reaped between opening its stat file and reading it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "unit/proc_test_support.hpp"

namespace {

// A child that sleeps until it is killed.
pid_t sleeping_child() {
  pid_t pid = ::fork();
  if (pid == 0) {
    for (;;) ::pause();
  }
  return pid;
}

// Blocks until `pid` has ended, leaving it a zombie (not reaped).
void wait_until_zombie(pid_t pid) {
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
}

TEST(ProcReads, StateFollowsAChildFromRunningToZombieToReaped) {
  pid_t pid = sleeping_child();
  ASSERT_GT(pid, 0);
  auto running = proc_test::process_state(pid);
  ASSERT_TRUE(running.has_value());
  EXPECT_NE(*running, 'Z');

  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  wait_until_zombie(pid);
  EXPECT_EQ(proc_test::process_state(pid), std::optional<char>('Z'));

  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  EXPECT_EQ(proc_test::process_state(pid), std::nullopt);
  EXPECT_EQ(proc_test::proc_file(pid, "stat"), std::nullopt);
}

// The race the liveness checks meet under load: the stat file opened while the process was
// there, read after it was reaped. The read fails (ESRCH); that must read as "gone", not throw.
TEST(ProcReads, AProcessReapedBetweenOpenAndReadIsGone) {
  pid_t pid = sleeping_child();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  wait_until_zombie(pid);
  int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);

  std::optional<char> state = 'x';
  EXPECT_NO_THROW(state = proc_test::process_state_of(fd));
  EXPECT_EQ(state, std::nullopt);
  ::close(fd);
}

TEST(ProcReads, StatFieldsStartAfterTheLastParenthesisOfTheName) {
  struct Case {
    std::string_view line;
    std::string_view fields;
  };
  const Case cases[] = {
      {"42 (node) S 1 42 42 0", "S 1 42 42 0"},
      {"42 (a) Z (b) R 7 1", "R 7 1"},
      {"42 (a b) Z 1", "Z 1"},
      {"42 ()) Z 1", "Z 1"},
      {"42 (cut", ""},
      {"42 (cut)", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(proc_test::stat_fields(c.line), c.fields) << c.line;
}

}  // namespace
