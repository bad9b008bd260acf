/*
 * Tests for `fw::process::spawn` and the child object it returns, run against real programs: how
 * spawn failures and malformed options are reported, how the program is found and what
 * environment, directory, signal state, process group and descriptors the child gets, and how its
 * pipes, exit status, kill and reaping behave. Most tests go through `output_of`, which forces
 * standard output to a pipe, reads that pipe to end of file and only then waits. That order
 * matters: a child that wrote more than a pipe holds would block while the parent waited. `shown`
 * turns a failed result into visible text so that an equality check prints the spawn error.
 */
#include "framework/process/subprocess.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "unit/process/process_test_support.hpp"

namespace {

using fw::process::ExitStatus;
using fw::process::SpawnOptions;
using fw::process::Stdio;
using fw::UniqueFd;
using process_test::shell;

namespace fs = std::filesystem;

// Reads until `read` returns 0, which happens only once every write end, the child's included, is
// closed. EINTR is retried; any other error stops the loop and returns what was read so far.
std::string read_to_end(UniqueFd fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd.get(), buffer, sizeof buffer)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// The pid suffix keeps concurrent test processes apart, and the `remove_all` first clears whatever
// an earlier run left at that path.
fs::path fresh_dir(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Runs `options` with standard output piped and returns what it printed, or the spawn error.
fw::Result<std::string> output_of(SpawnOptions options) {
  // `options` is a copy, so this overrides whatever mode the caller set without touching the
  // caller's options.
  options.stdout_mode = Stdio::Pipe;
  auto child = fw::process::spawn(options);
  if (!child) return fw::fail(child.error());
  std::string text = read_to_end(child->take_stdout_fd());
  // Only a wait error is passed on; the exit status is ignored, so a child that exits non-zero
  // still yields its output.
  auto status = child->wait();
  if (!status) return fw::fail(status.error());
  return text;
}

// The output, or the error text marked as such, so that a failure shows why.
std::string shown(const fw::Result<std::string>& output) {
  return output ? *output : "<error: " + output.error() + ">";
}

// Each case must name both the cause and the program in the error text. The two working-directory
// cases share their input and check two different parts of one message.
TEST(Spawn, ReportsWhyTheProgramCouldNotRun) {
  fs::path dir = fresh_dir("brivel-spawn-fail");
  fs::path not_executable = dir / "plain.txt";
  std::ofstream(not_executable) << "#!/bin/sh\necho should not run\n";
  // Dropping every execute bit makes exec fail with EACCES even though the file starts with a
  // shebang line.
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);

  struct Case {
    std::string program;
    std::optional<fs::path> cwd;
    std::string expected;
  } cases[] = {
      {"/nonexistent/brivel-program", {}, "No such file or directory (os error 2)"},
      {"brivel-no-such-program-anywhere", {}, "No such file or directory (os error 2)"},
      {not_executable.string(), {}, "Permission denied (os error 13)"},
      {dir.string(), {}, "Permission denied (os error 13)"},
      {"/bin/sh", dir / "missing", "working directory"},
      {"/bin/sh", dir / "missing", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    SpawnOptions options;
    options.program = c.program;
    options.cwd = c.cwd;
    auto child = fw::process::spawn(options);
    ASSERT_FALSE(child.has_value());
    EXPECT_NE(child.error().find(c.expected), std::string::npos) << child.error();
    EXPECT_NE(child.error().find(c.program), std::string::npos) << child.error();
  }
  fs::remove_all(dir);
}

TEST(Spawn, RefusesMalformedOptions) {
  SpawnOptions bad_name = shell("true");
  bad_name.env_overrides = {{"A=B", "x"}};
  SpawnOptions empty_name = shell("true");
  empty_name.env_overrides = {{"", "x"}};
  // The length 8 keeps the embedded NUL in the argument; without it the string would end at "echo
  // a" and the option would be valid.
  SpawnOptions nul_arg = shell(std::string("echo a\0b", 8));
  SpawnOptions no_program;
  // An `=` or an empty variable name, a NUL inside an argument and a missing program must each be
  // refused before anything runs.
  for (const auto* options : {&bad_name, &empty_name, &nul_arg, &no_program}) {
    EXPECT_FALSE(fw::process::spawn(*options).has_value());
  }
}

TEST(Spawn, FindsBareNamesInPath) {
  SpawnOptions options;
  options.program = "sh";
  options.args = {"-c", "echo found"};
  EXPECT_EQ(shown(output_of(options)), "found\n");

  // A PATH given to the child is the one searched.
  fs::path dir = fresh_dir("brivel-spawn-path");
  fs::path tool = dir / "brivel-test-tool";
  std::ofstream(tool) << "#!/bin/sh\necho private tool\n";
  fs::permissions(tool, fs::perms::owner_all);
  options.program = "brivel-test-tool";
  options.args = {};
  // The tool exists only in `dir`, so finding it proves the search used this override and not the
  // test's own PATH.
  options.env_overrides = {{"PATH", dir.string() + ":/usr/bin:/bin"}};
  EXPECT_EQ(shown(output_of(options)), "private tool\n");
  fs::remove_all(dir);
}

TEST(Spawn, EnvironmentIsInheritedWithOverridesOnTop) {
  ::setenv("BRIVEL_PROC_INHERITED", "from parent", 1);
  // The script prints both variables' values, then how many lines of `env` define each. A count of
  // 1 after "replaced once" shows an override replaces the inherited entry instead of adding a
  // second one.
  const std::string script =
      R"sh(printf '%s|%s|%s|%s\n' "$BRIVEL_PROC_INHERITED" "$BRIVEL_PROC_SET" )sh"
      R"sh("$(env | grep -c '^BRIVEL_PROC_INHERITED=')" "$(env | grep -c '^BRIVEL_PROC_SET=')")sh";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> overrides;
    bool clear;
    std::string expected;
  } cases[] = {
      {"inherited", {}, false, "from parent||1|0\n"},
      {"added", {{"BRIVEL_PROC_SET", "set"}}, false, "from parent|set|1|1\n"},
      {"replaced once", {{"BRIVEL_PROC_INHERITED", "replaced"}}, false, "replaced||1|0\n"},
      {"last wins", {{"BRIVEL_PROC_SET", "a"}, {"BRIVEL_PROC_SET", "b"}}, false, "from parent|b|1|1\n"},
      {"empty value", {{"BRIVEL_PROC_SET", ""}}, false, "from parent||1|1\n"},
      {"cleared", {{"BRIVEL_PROC_SET", "only"}, {"PATH", "/usr/bin:/bin"}}, true, "|only|0|1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpawnOptions options = shell(script);
    options.env_overrides = c.overrides;
    options.clear_env = c.clear;
    EXPECT_EQ(shown(output_of(options)), c.expected);
  }
  ::unsetenv("BRIVEL_PROC_INHERITED");
}

TEST(Spawn, RunsInTheGivenWorkingDirectory) {
  // `canonical` is needed because the temporary directory may be reached through a symlink, while
  // `pwd -P` prints the physical path.
  fs::path dir = fs::canonical(fresh_dir("brivel-spawn-cwd"));
  SpawnOptions options = shell("pwd -P");
  options.cwd = dir;
  EXPECT_EQ(shown(output_of(options)), dir.string() + "\n");
  fs::remove_all(dir);
}

TEST(Spawn, ChildStartsWithCleanSignalState) {
  // A blocked and an ignored signal in the parent must not reach the child.
  sigset_t usr1;
  sigset_t previous;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  // Blocked masks and ignored dispositions survive fork and exec, so without a reset the child
  // would inherit both of these.
  pthread_sigmask(SIG_BLOCK, &usr1, &previous);
  auto old_usr2 = std::signal(SIGUSR2, SIG_IGN);
  auto old_pipe = std::signal(SIGPIPE, SIG_IGN);

  SpawnOptions options;
  options.program = "/bin/grep";
  options.args = {"-E", "^Sig(Blk|Ign):", "/proc/self/status"};
  auto text = output_of(options);

  // Restored before the expectation so that later tests run with the original signal state
  // whatever this one finds.
  std::signal(SIGPIPE, old_pipe);
  std::signal(SIGUSR2, old_usr2);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // All-zero masks mean the child neither blocks nor ignores any signal, SIGPIPE included.
  EXPECT_EQ(shown(text), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST(Spawn, AChildLeadsAProcessGroupOfItsOwnOnlyWhenAsked) {
  // The fifth field of /proc/<pid>/stat is the process group.
  const std::string group_of_self = "cut -d' ' -f5 /proc/$$/stat; echo $$";
  for (bool own : {false, true}) {
    SCOPED_TRACE(own);
    SpawnOptions options = shell(group_of_self);
    options.own_process_group = own;
    auto text = output_of(options);
    ASSERT_TRUE(text) << text.error();
    std::istringstream lines(*text);
    pid_t group = 0, pid = 0;
    lines >> group >> pid;
    // A group leader's process-group id equals its own pid; without the option the child keeps
    // this process's group.
    if (own) {
      EXPECT_EQ(group, pid) << "the child leads its own group";
    } else {
      EXPECT_EQ(group, ::getpgrp()) << "the child stays in the parent's group";
    }
  }
}

TEST(Spawn, ChildGetsOnlyItsStandardStreams) {
  // Descriptors the parent holds without close-on-exec (a file; a library's socket, here at a
  // number far above the others) stay with the parent.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  // Number 200 lies far above the others, so a spawner that closed only a low range of descriptors
  // would let this one through.
  ASSERT_EQ(::dup2(sockets[0], 200), 200);
  auto text = output_of(shell("ls /proc/self/fd | sort -n | tr '\\n' ' '"));
  for (int fd : {leaked, sockets[0], sockets[1], 200}) ::close(fd);
  // 0-2, plus the descriptor ls itself holds on /proc/self/fd.
  EXPECT_EQ(shown(text), "0 1 2 3 ");
}

TEST(Subprocess, FeedsStandardInputAndWaits) {
  // The clipboard copy: input piped, output discarded, write, close, wait.
  fs::path dir = fresh_dir("brivel-subprocess-feed");
  fs::path target = dir / "copied.txt";
  SpawnOptions options = shell("cat > \"$1\"");
  // With `sh -c`, the first extra argument becomes `$0` and the second `$1`, so "sh" only fills
  // `$0` and the target path is what `"$1"` names.
  options.args.push_back("sh");
  options.args.push_back(target.string());
  options.stdin_mode = Stdio::Pipe;
  options.stdout_mode = Stdio::Null;
  options.stderr_mode = Stdio::Null;
  auto child = fw::process::spawn(options);
  ASSERT_TRUE(child.has_value()) << child.error();
  // 200000 bytes is more than a default Linux pipe holds, so `write_stdin` can complete only while
  // `cat` keeps reading.
  const std::string text = "Brivel couldn't start its engine.\nbody\n\n\xc3\xa9 details " + std::string(200000, 'x');
  ASSERT_TRUE(child->write_stdin(text).has_value());
  // Closing input gives `cat` end of file; without it the child would never exit and `wait` would
  // block.
  child->close_stdin();
  auto status = child->wait();
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(*status, (ExitStatus{0, std::nullopt}));
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), text);
  fs::remove_all(dir);
}

TEST(Subprocess, PipesRoundTrip) {
  SpawnOptions options;
  options.program = "/usr/bin/tr";
  options.args = {"a-z", "A-Z"};
  options.stdin_mode = Stdio::Pipe;
  options.stdout_mode = Stdio::Pipe;
  auto child = fw::process::spawn(options);
  ASSERT_TRUE(child.has_value()) << child.error();
  ASSERT_TRUE(child->write_stdin("hello\n").has_value());
  child->close_stdin();
  EXPECT_EQ(read_to_end(child->take_stdout_fd()), "HELLO\n");
  // The descriptor is handed over once; a second take returns an empty one.
  EXPECT_FALSE(child->take_stdout_fd());  // already handed over
  EXPECT_TRUE(child->wait().has_value());
}

TEST(Subprocess, ReportsExitCodeOrSignal) {
  struct Case {
    const char* script;
    ExitStatus expected;
  } cases[] = {
      {"exit 0", {0, std::nullopt}},
      {"exit 7", {7, std::nullopt}},
      {"kill -TERM $$", {std::nullopt, SIGTERM}},
      {"kill -KILL $$", {std::nullopt, SIGKILL}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto child = fw::process::spawn(shell(c.script));
    ASSERT_TRUE(child.has_value()) << child.error();
    auto status = child->wait();
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_EQ(*status, c.expected);
    // A second `wait` on an already reaped child must report the same status again.
    EXPECT_EQ(child->wait().value_or(ExitStatus{}), c.expected);  // cached
  }
}

TEST(Subprocess, KillEndsTheChildAndNotARecycledPid) {
  SpawnOptions options = shell("exec sleep 30");
  options.stdin_mode = Stdio::Pipe;
  auto child = fw::process::spawn(options);
  ASSERT_TRUE(child.has_value()) << child.error();
  ASSERT_TRUE(child->kill().has_value());
  auto status = child->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, (ExitStatus{std::nullopt, SIGKILL}));
  // Once `wait` has reaped the child, `kill` must fail instead of signalling whatever process
  // later reuses the pid.
  EXPECT_FALSE(child->kill().has_value());  // reaped: the pid is no longer ours
}

TEST(Subprocess, WritingToAnEndedChildIsAnErrorNotASignal) {
  // SIGPIPE keeps its default action here: a write that raised it would end the test run.
  auto old_pipe = std::signal(SIGPIPE, SIG_DFL);
  SpawnOptions options = shell("exit 0");
  options.stdin_mode = Stdio::Pipe;
  auto child = fw::process::spawn(options);
  ASSERT_TRUE(child.has_value()) << child.error();
  ASSERT_TRUE(child->wait().has_value());
  // The child has exited, so its input pipe has no reader and the write fails with EPIPE.
  auto written = child->write_stdin(std::string(100000, 'x'));
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().find("Broken pipe (os error 32)"), std::string::npos) << written.error();
  sigset_t pending;
  sigpending(&pending);
  // Checked because a SIGPIPE that the spawner raised while blocking it would show up as pending
  // here.
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));  // nothing left to fire later
  child->close_stdin();
  // After `close_stdin`, writing must also fail.
  EXPECT_FALSE(child->write_stdin("x").has_value());
  std::signal(SIGPIPE, old_pipe);
}

TEST(Subprocess, AnUnwaitedChildIsReapedInTheBackground) {
  pid_t pid;
  {
    auto child = fw::process::spawn(shell("exit 0"));
    ASSERT_TRUE(child.has_value()) << child.error();
    // Only the pid survives the scope; the child object is dropped without `wait` ever being
    // called.
    pid = child->pid();
  }
  // The reaper runs on its own thread: give it a bounded while.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (process_test::is_our_child(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(process_test::is_our_child(pid));
}

TEST(Subprocess, ManySpawnsLeakNoDescriptorsOrZombies) {
  const std::size_t before = process_test::open_fd_count();
  std::vector<pid_t> pids;
  for (int i = 0; i < 40; ++i) {
    SpawnOptions options = shell("cat; echo done >&2");
    options.stdin_mode = Stdio::Pipe;
    options.stdout_mode = Stdio::Pipe;
    // Standard error alternates between a pipe and the null device, so both paths are checked for
    // leaks.
    options.stderr_mode = i % 2 ? Stdio::Pipe : Stdio::Null;
    auto child = fw::process::spawn(options);
    ASSERT_TRUE(child.has_value()) << child.error();
    pids.push_back(child->pid());
    ASSERT_TRUE(child->write_stdin("x").has_value());
    child->close_stdin();
    EXPECT_EQ(read_to_end(child->take_stdout_fd()), "x");
    EXPECT_TRUE(child->wait().has_value());
  }
  SpawnOptions missing;
  missing.program = "/nonexistent/brivel-program";
  // A failed spawn with all three streams piped checks that the error path also closes the
  // descriptors it opened.
  missing.stdin_mode = missing.stdout_mode = missing.stderr_mode = Stdio::Pipe;
  EXPECT_FALSE(fw::process::spawn(missing).has_value());
  EXPECT_EQ(process_test::open_fd_count(), before);
  // `is_our_child` is false once a pid has been reaped, so no child may remain a zombie.
  for (pid_t pid : pids) EXPECT_FALSE(process_test::is_our_child(pid)) << pid;
}

}  // namespace
