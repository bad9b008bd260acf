#include "framework/process/spawn_child.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/executable.hpp"
#include "framework/base/os_error.hpp"

extern char** environ;

namespace fw::process::detail {

namespace {

// What the child tells the parent, through the close-on-exec pipe, when it cannot exec.
enum class FailedStep : int { ChangeDirectory = 1, Exec = 2, Wiring = 3, ProcessGroup = 4 };
struct ChildReport {
  int step;
  int error_number;
};

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Moves a descriptor to 3 or above, so that wiring 0, 1 and 2 in the child can never
// overwrite one of the descriptors still to be wired (this happens when the parent runs
// with a standard stream closed and pipe() hands out 0, 1 or 2).
fw::Result<UniqueFd> above_stdio(UniqueFd fd) {
  if (fd.get() > 2) return fd;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return fw::fail(os_error_text(errno));
  return UniqueFd(moved);
}

struct PipeEnds {
  UniqueFd read;
  UniqueFd write;
};

fw::Result<PipeEnds> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fw::fail(os_error_text(errno));
  PipeEnds ends{UniqueFd(fds[0]), UniqueFd(fds[1])};
  auto read = above_stdio(std::move(ends.read));
  if (!read) return fw::fail(read.error());
  auto write = above_stdio(std::move(ends.write));
  if (!write) return fw::fail(write.error());
  return PipeEnds{std::move(*read), std::move(*write)};
}

fw::Result<UniqueFd> open_null() {
  int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return fw::fail(os_error_text(errno));
  return above_stdio(UniqueFd(fd));
}

fw::Result<std::vector<std::string>> build_environment(const SpawnOptions& options) {
  std::vector<std::string> env;
  if (!options.clear_env) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) env.emplace_back(*entry);
  }
  for (const auto& [name, value] : options.env_overrides) {
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name)) {
      return fw::fail("invalid environment variable name \"" + name + "\"");
    }
    if (has_nul(value)) return fw::fail("the value of " + name + " contains a NUL byte");
    std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(prefix); });
    env.push_back(prefix + value);
  }
  return env;
}

std::string path_variable(const std::vector<std::string>& env) {
  for (const auto& entry : env) {
    if (entry.starts_with("PATH=")) return entry.substr(5);
  }
  return "/usr/local/bin:/usr/bin:/bin";
}

// Finds a bare program name in the child's PATH in the parent: the child then only has to
// exec one path.
fw::Result<std::string> resolve_program(const std::string& program, const std::vector<std::string>& env) {
  auto found = fw::find_program(program, path_variable(env));
  if (!found) return fw::fail("failed to run " + program + ": " + found.error());
  return found;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Runs in the child between fork and exec: async-signal-safe calls only, nothing allocated.
[[noreturn]] void exec_child(const char* path, char* const* argv, char* const* envp, const char* cwd,
                             const std::array<int, 3>& stdio, bool own_process_group, int report_fd) {
  struct sigaction default_action{};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &default_action, nullptr);
  }

  auto fail = [report_fd](FailedStep step, int error_number) {
    ChildReport report{static_cast<int>(step), error_number};
    while (::write(report_fd, &report, sizeof report) < 0 && errno == EINTR) {
    }
    ::_exit(127);
  };

  for (int target = 0; target < 3; ++target) {
    if (stdio[target] >= 0 && ::dup2(stdio[target], target) < 0) fail(FailedStep::Wiring, errno);
  }
  if (cwd != nullptr && ::chdir(cwd) != 0) fail(FailedStep::ChangeDirectory, errno);
  if (own_process_group && ::setpgid(0, 0) != 0) fail(FailedStep::ProcessGroup, errno);

  // Descriptors that some library opened without close-on-exec must not live on in a
  // long-running child; only the report pipe stays until exec closes it.
  if (report_fd > 3) ::close_range(3, static_cast<unsigned>(report_fd) - 1, 0);
  ::close_range(static_cast<unsigned>(report_fd) + 1, UINT_MAX, 0);

  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);

  ::execve(path, argv, envp);
  fail(FailedStep::Exec, errno);
  ::_exit(127);  // not reached
}

}  // namespace

fw::Result<SpawnedChild> spawn_child(const SpawnOptions& options) {
  const std::string program = options.program.string();
  if (program.empty()) return fw::fail("failed to run a process: no program given");
  if (has_nul(program)) return fw::fail("failed to run a process: the program path contains a NUL byte");
  for (const auto& arg : options.args) {
    if (has_nul(arg)) return fw::fail("failed to run " + program + ": an argument contains a NUL byte");
  }
  std::string cwd;
  if (options.cwd) {
    cwd = options.cwd->string();
    if (cwd.empty() || has_nul(cwd)) return fw::fail("failed to run " + program + ": invalid working directory");
  }

  auto env = build_environment(options);
  if (!env) return fw::fail("failed to run " + program + ": " + env.error());
  auto path = resolve_program(program, *env);
  if (!path) return fw::fail(path.error());

  std::vector<std::string> argv_texts;
  argv_texts.reserve(options.args.size() + 1);
  argv_texts.push_back(program);
  argv_texts.insert(argv_texts.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv = pointers_to(argv_texts);
  std::vector<char*> envp = pointers_to(*env);

  // The child's ends of its three streams (-1 where inherited) and the parent's ends.
  SpawnedChild result;
  std::array<UniqueFd, 3> child_ends;
  const std::array<Stdio, 3> modes{options.stdin_mode, options.stdout_mode, options.stderr_mode};
  std::array<UniqueFd*, 3> parent_ends{&result.stdin_write, &result.stdout_read, &result.stderr_read};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::Null) {
      auto null = open_null();
      if (!null) return fw::fail("failed to run " + program + ": cannot open the null device: " + null.error());
      child_ends[i] = std::move(*null);
    } else if (modes[i] == Stdio::Pipe) {
      auto ends = make_pipe();
      if (!ends) return fw::fail("failed to run " + program + ": cannot create a pipe: " + ends.error());
      if (i == 0) {
        child_ends[i] = std::move(ends->read);
        *parent_ends[i] = std::move(ends->write);
      } else {
        child_ends[i] = std::move(ends->write);
        *parent_ends[i] = std::move(ends->read);
      }
    }
  }
  const std::array<int, 3> stdio{child_ends[0].get(), child_ends[1].get(), child_ends[2].get()};

  auto report_pipe = make_pipe();
  if (!report_pipe) return fw::fail("failed to run " + program + ": cannot create a pipe: " + report_pipe.error());

  // All signals stay blocked across fork so that no handler of the parent runs in the child
  // before the child has put every disposition back to default.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid = ::fork();
  if (pid == 0) {
    exec_child(path->c_str(), argv.data(), envp.data(), options.cwd ? cwd.c_str() : nullptr, stdio,
               options.own_process_group, report_pipe->write.get());
  }
  int fork_error = errno;
  // The child's group is set from both sides, as shells do: whichever runs first, a signal
  // sent to this process's group from here on (a terminal's Ctrl+C or hang-up) no longer
  // reaches the child. EACCES (the child has already exec'd, its own call having succeeded)
  // and ESRCH (it has already ended) leave nothing to do; any failure of its own call is
  // reported by the child.
  if (pid > 0 && options.own_process_group) ::setpgid(pid, pid);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return fw::fail("failed to run " + program + ": " + os_error_text(fork_error));

  for (auto& end : child_ends) end.reset();
  report_pipe->write.reset();

  ChildReport report{};
  std::size_t received = 0;
  while (received < sizeof report) {
    ssize_t n = ::read(report_pipe->read.get(), reinterpret_cast<char*>(&report) + received, sizeof report - received);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received += static_cast<std::size_t>(n);
  }
  if (received == 0) {
    result.pid = pid;
    return result;
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (received < sizeof report) return fw::fail("failed to run " + program + ": the child ended before exec");
  std::string why = os_error_text(report.error_number);
  switch (static_cast<FailedStep>(report.step)) {
    case FailedStep::ChangeDirectory:
      return fw::fail("failed to run " + program + ": cannot enter the working directory " + cwd + ": " + why);
    case FailedStep::Wiring:
      return fw::fail("failed to run " + program + ": cannot connect its standard streams: " + why);
    case FailedStep::ProcessGroup:
      return fw::fail("failed to run " + program + ": cannot give it a process group of its own: " + why);
    case FailedStep::Exec:
      break;
  }
  return fw::fail("failed to run " + program + ": " + why);
}

}  // namespace fw::process::detail
