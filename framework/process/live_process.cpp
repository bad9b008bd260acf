/*
 * Keeps kill() and reaping apart. The waiter first waits with WNOWAIT, leaving the zombie holding
 * its pid, then reaps under mutex_ while kill() cannot run. It then marks reaped_, so later kills
 * are refused instead of signalling a pid that may have been reused.
 */
#include "framework/process/live_process.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

#include "framework/base/os_error.hpp"

namespace fw::process::detail {

fw::Status LiveProcess::kill() {
  std::lock_guard lock(mutex_);
  if (reaped_) return fw::fail("the process has already ended");
  if (::kill(pid_, SIGKILL) != 0) return fw::fail("failed to kill process " + std::to_string(pid_) + ": " + os_error_text(errno));
  return {};
}

fw::Result<ExitStatus> LiveProcess::wait_and_reap() {
  siginfo_t info{};
  // WNOWAIT reports the end without reaping; an interrupted wait is retried.
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
    if (errno == EINTR) continue;
    // Typically ECHILD: something else reaped it (SIGCHLD ignored process-wide). Either way
    // the pid is no longer ours to signal.
    int error = errno;
    std::lock_guard lock(mutex_);
    reaped_ = true;
    return fw::fail("failed to wait for process " + std::to_string(pid_) + ": " + os_error_text(error));
  }
  std::lock_guard lock(mutex_);
  int status = 0;
  pid_t reaped;
  // Still under the lock, the zombie is reaped; only EINTR is retried.
  while ((reaped = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  int error = errno;
  // Set even when waitpid fails, since the pid can no longer be relied on to be this child.
  reaped_ = true;
  if (reaped < 0) return fw::fail("failed to wait for process " + std::to_string(pid_) + ": " + os_error_text(error));
  return ExitStatus::from_wait_status(status);
}

}  // namespace fw::process::detail
