// The shell's handle of a running sidecar child: the process, which any holder may kill,
// and the write end of the child's standard-input pipe.
//
// Threading: a ChildHandle is a shared handle; copies may be used from any threads at once.
// Releasing the last copy closes the input pipe (the child reads end of file) and does not
// kill the child.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string_view>

#include "framework/base/result.hpp"
#include "framework/process/live_process.hpp"
#include "framework/base/unique_fd.hpp"

namespace fw::process {

class ChildHandle {
 public:
  ChildHandle(std::shared_ptr<detail::LiveProcess> process, UniqueFd stdin_write);

  pid_t pid() const;

  // Ends the child at once (SIGKILL) and closes the input pipe. A child that has already
  // ended and been reaped gives an error that callers may ignore.
  fw::Status kill() const;

  // Writes all of `data` to the child's standard input; an error, never a SIGPIPE, when the
  // child no longer reads or the pipe has been closed.
  fw::Status write_stdin(std::string_view data) const;

  // Closes the input pipe for every copy of this handle, without killing the child.
  void close_stdin() const;

 private:
  struct Shared {
    std::shared_ptr<detail::LiveProcess> process;
    std::mutex stdin_mutex;
    // Shared so that a write in progress keeps the descriptor open while another thread
    // closes the pipe; the descriptor is closed when the last of them lets go.
    std::shared_ptr<UniqueFd> stdin_write;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace fw::process
