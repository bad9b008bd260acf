// A child's pid together with whether it has been reaped, so that a kill can never reach a
// pid that the system has already handed to another process.
//
// Threading: kill() is safe from any thread; wait_and_reap() is called by one waiter, once the
// child has ended or from a thread that may block until it does.
// The waiter waits without reaping (the child stays a zombie, its pid reserved), then reaps
// under the same lock that kill() takes.
#pragma once

#include <sys/types.h>

#include <mutex>

#include "framework/base/result.hpp"
#include "framework/process/exit_status.hpp"

namespace fw::process::detail {

class LiveProcess {
 public:
  explicit LiveProcess(pid_t pid) : pid_(pid) {}
  LiveProcess(const LiveProcess&) = delete;
  LiveProcess& operator=(const LiveProcess&) = delete;

  pid_t pid() const { return pid_; }

  // SIGKILL, unless the child has already been reaped ("the process has already ended").
  fw::Status kill();

  // Blocks until the child has ended, then reaps it.
  fw::Result<ExitStatus> wait_and_reap();

 private:
  const pid_t pid_;
  std::mutex mutex_;
  bool reaped_ = false;
};

}  // namespace fw::process::detail
