#include "framework/updater/run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "framework/base/os_error.hpp"
#include "framework/base/unique_fd.hpp"

extern char** environ;

namespace fw::updater {
namespace {

ProgramOutcome outcome_of(int status) {
  ProgramOutcome outcome;
  outcome.exited = WIFEXITED(status);
  outcome.code = outcome.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return outcome;
}

Result<int> wait_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  return status;
}

// Writes "/proc/<pid>/fd/0" into `out` using only async-signal-safe steps (it runs between
// fork and exec).
void own_stdin_path(pid_t pid, char* out) {
  const char prefix[] = "/proc/";
  const char suffix[] = "/fd/0";
  char digits[24];
  int count = 0;
  auto value = static_cast<std::uint64_t>(pid);
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (const char* p = prefix; *p; ++p) *out++ = *p;
  while (count > 0) *out++ = digits[--count];
  for (const char* p = suffix; *p; ++p) *out++ = *p;
  *out = '\0';
}

}  // namespace

Result<ProgramOutcome> run_program(const std::vector<std::string>& argv, int stdin_fd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  UniqueFd read_end(fds[0]), write_end(fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 2);
  std::vector<char*> raw;
  for (const auto& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
  raw.push_back(nullptr);
  pid_t pid = 0;
  int spawned = ::posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  write_end.reset();
  if (spawned != 0) return fail("failed to start " + argv[0] + ": " + os_error_text(spawned));

  std::string output;
  char buffer[4096];
  while (true) {
    ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
    if (got > 0) {
      output.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  auto status = wait_status(pid);
  if (!status) return fail(status.error());
  ProgramOutcome outcome = outcome_of(*status);
  outcome.output = std::move(output);
  return outcome;
}

Result<pid_t> start_detached(const DetachedProgram& program) {
  // Everything the child needs is made before fork: between fork and exec only
  // async-signal-safe calls are allowed, and this process has other threads.
  std::array<char, 64> own_stdin{};
  std::vector<char*> argv;
  for (const auto& arg : program.argv) {
    argv.push_back(arg == kOwnStdinPath ? own_stdin.data() : const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  char** envp = environ;
  sigset_t none;
  sigemptyset(&none);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  UniqueFd report_read(report[0]), report_write(report[1]);

  pid_t pid = ::fork();
  if (pid < 0) return fail("failed to start " + program.argv[0] + ": " + os_error_text(errno));
  if (pid == 0) {
    auto give_up = [&](int error) {
      (void)!::write(report_write.get(), &error, sizeof error);
      ::_exit(127);
    };
    if (::setsid() < 0) give_up(errno);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) (void)::sigaction(signal, &default_action, nullptr);
    (void)::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    if (::dup2(program.stdin_fd, 0) < 0 || ::dup2(program.output_fd, 1) < 0 || ::dup2(program.output_fd, 2) < 0) {
      give_up(errno);
    }
    own_stdin_path(::getpid(), own_stdin.data());
    ::execve(argv[0], argv.data(), envp);
    give_up(errno);
  }
  report_write.reset();
  int error = 0;
  ssize_t got;
  do {
    got = ::read(report_read.get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    (void)wait_status(pid);
    return fail("failed to start " + program.argv[0] + ": " + os_error_text(error));
  }
  return pid;
}

Result<std::optional<ProgramOutcome>> wait_detached(pid_t pid, std::stop_token stop) {
  UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!process || !wake || !stop.stop_possible()) {
    // Without a process descriptor there is nothing to wait on together with the stop.
    auto status = wait_status(pid);
    if (!status) return fail(status.error());
    return std::optional<ProgramOutcome>(outcome_of(*status));
  }
  std::stop_callback on_stop(stop, [&] {
    std::uint64_t one = 1;
    (void)!::write(wake.get(), &one, sizeof one);
  });
  while (true) {
    std::array<pollfd, 2> waits{{{process.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}}};
    int ready = ::poll(waits.data(), waits.size(), -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (waits[0].revents != 0) break;
    if (waits[1].revents != 0) return std::optional<ProgramOutcome>();
  }
  auto status = wait_status(pid);
  if (!status) return fail(status.error());
  return std::optional<ProgramOutcome>(outcome_of(*status));
}

}  // namespace fw::updater
