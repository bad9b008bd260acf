// The one place that creates child processes: fork and exec with everything the child needs
// prepared beforehand, and exec failures reported back through a close-on-exec pipe.
// Internal to the process facility; Subprocess and the sidecar own what it returns.
// Safe to call from several threads at once.
#pragma once

#include <sys/types.h>

#include "framework/base/result.hpp"
#include "framework/process/spawn_options.hpp"
#include "framework/base/unique_fd.hpp"

namespace fw::process::detail {

// A started child: its pid (not yet reaped) and the parent's ends of the piped streams
// (empty where the stream is not piped). All descriptors are close-on-exec.
struct SpawnedChild {
  pid_t pid = -1;
  UniqueFd stdin_write;
  UniqueFd stdout_read;
  UniqueFd stderr_read;
};

// The child starts with an empty signal mask, every signal at its default action and no
// descriptors but its three standard streams. A failure to find the program, to enter the
// working directory or to exec is reported as an error value (the child is reaped), e.g.
// "failed to run /opt/x: No such file or directory (os error 2)".
fw::Result<SpawnedChild> spawn_child(const SpawnOptions& options);

}  // namespace fw::process::detail
