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

// Pointers to the words, ending with a null pointer, as exec takes them.
std::vector<char*> c_words(const std::vector<std::string>& words) {
  std::vector<char*> raw;
  for (const auto& word : words) raw.push_back(const_cast<char*>(word.c_str()));
  raw.push_back(nullptr);
  return raw;
}

// Appends what one read of `pipe` gives to `text`; closes `pipe` at its end (or on an error).
void read_some(UniqueFd& pipe, std::string& text) {
  char buffer[4096];
  ssize_t got = ::read(pipe.get(), buffer, sizeof buffer);
  if (got > 0) {
    text.append(buffer, static_cast<size_t>(got));
  } else if (got == 0 || errno != EINTR) {
    pipe.reset();
  }
}

// Reads both pipes (the second may be closed already) until each is closed, so that a program
// filling one of them never waits for the other to be read.
void read_until_closed(UniqueFd& first, std::string& first_text, UniqueFd& second, std::string& second_text) {
  while (first || second) {
    std::array<pollfd, 2> waits{{{first ? first.get() : -1, POLLIN, 0}, {second ? second.get() : -1, POLLIN, 0}}};
    if (::poll(waits.data(), waits.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (first && waits[0].revents != 0) read_some(first, first_text);
    if (second && waits[1].revents != 0) read_some(second, second_text);
  }
}

}  // namespace

std::vector<std::string> minimal_environment() {
  return {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
}

Result<ProgramOutcome> run_program(const std::vector<std::string>& argv, const ProgramOptions& options) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  UniqueFd output_read(fds[0]), output_write(fds[1]);
  UniqueFd errors_read, errors_write;
  if (options.separate_errors) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    errors_read.reset(fds[0]);
    errors_write.reset(fds[1]);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.stdin_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, output_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, options.separate_errors ? errors_write.get() : output_write.get(), 2);
  // Whatever else this process holds open, with close-on-exec or not, stays here.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char*> raw = c_words(argv);
  std::vector<char*> envp = c_words(options.environment);
  pid_t pid = 0;
  int spawned = ::posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  output_write.reset();
  errors_write.reset();
  if (spawned != 0) return fail("failed to start " + argv[0] + ": " + os_error_text(spawned));

  std::string output, errors;
  read_until_closed(output_read, output, errors_read, errors);
  auto status = wait_status(pid);
  if (!status) return fail(status.error());
  ProgramOutcome outcome = outcome_of(*status);
  outcome.output = std::move(output);
  outcome.errors = std::move(errors);
  return outcome;
}

Result<pid_t> start_detached(const DetachedProgram& program) {
  // Everything the child needs is made before fork: between fork and exec only
  // async-signal-safe calls are allowed, and this process has other threads.
  std::vector<char*> argv = c_words(program.argv);
  std::vector<char*> envp = c_words(program.environment);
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
    // Nothing else this process holds open reaches the program: every other descriptor closes
    // at exec (the report pipe stays usable until then).
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) give_up(errno);
    ::execve(argv[0], argv.data(), envp.data());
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
