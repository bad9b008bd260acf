/*
 * Shares one process and one standard-input pipe among all copies of a ChildHandle through a
 * single Shared block. A writer copies the pipe pointer under the mutex and writes without holding
 * it. close_stdin and kill therefore only empty the shared slot, and the descriptor closes when
 * the last write in progress lets go.
 */
#include "framework/process/child_handle.hpp"

#include "framework/base/write_all.hpp"

namespace fw::process {

ChildHandle::ChildHandle(std::shared_ptr<detail::LiveProcess> process, UniqueFd stdin_write)
    : shared_(std::make_shared<Shared>()) {
  shared_->process = std::move(process);
  // An empty descriptor leaves stdin_write null, so write_stdin reports the input as closed from
  // the start.
  if (stdin_write) shared_->stdin_write = std::make_shared<UniqueFd>(std::move(stdin_write));
}

pid_t ChildHandle::pid() const { return shared_->process->pid(); }

fw::Status ChildHandle::kill() const {
  auto killed = shared_->process->kill();
  close_stdin();
  return killed;
}

fw::Status ChildHandle::write_stdin(std::string_view data) const {
  std::shared_ptr<UniqueFd> pipe;
  {
    std::lock_guard lock(shared_->stdin_mutex);
    pipe = shared_->stdin_write;
  }
  if (!pipe) return fw::fail("the process's standard input is closed");
  auto written = write_all(pipe->get(), data);
  if (!written) return fw::fail("failed to write to the process's standard input: " + written.error());
  return {};
}

void ChildHandle::close_stdin() const {
  std::shared_ptr<UniqueFd> pipe;
  {
    std::lock_guard lock(shared_->stdin_mutex);
    pipe = std::move(shared_->stdin_write);
  }
  // `pipe` closes here, outside the lock, unless a write still holds it.
}

}  // namespace fw::process
