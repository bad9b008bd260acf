/*
 * Turns a waitpid status word into an exit code or a terminating signal; other statuses leave both
 * empty.
 */
#include "framework/process/exit_status.hpp"

#include <sys/wait.h>

namespace fw::process {

ExitStatus ExitStatus::from_wait_status(int status) {
  ExitStatus result;
  if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace fw::process
