#include "framework/process/subprocess.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include <asio/posix/stream_descriptor.hpp>

#include "framework/base/os_error.hpp"
#include "framework/base/write_all.hpp"
#include "framework/process/io_runtime.hpp"

namespace fw::process {

namespace {

// Waits for the child's end on the facility's I/O runtime and reaps it then, so that it never
// lingers as a zombie and no thread waits for it.
void reap_when_ended(pid_t pid) noexcept {
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return;  // cannot watch it: it stays a zombie until the process ends
  try {
    auto end = std::make_shared<asio::posix::stream_descriptor>(detail::io_runtime().executor(), pidfd);
    end->async_wait(asio::posix::stream_descriptor::wait_read, [end, pid](const std::error_code& error) {
      if (error == asio::error::operation_aborted) return;
      int status = 0;
      while (::waitpid(pid, &status, WNOHANG) < 0 && errno == EINTR) {
      }
    });
  } catch (const std::exception&) {
    // No watch to be had: the child stays a zombie until the process ends, which is all
    // that can be done without blocking the owner here.
  }
}

}  // namespace

Subprocess::Subprocess(detail::SpawnedChild child)
    : pid_(child.pid),
      stdin_(std::move(child.stdin_write)),
      stdout_(std::move(child.stdout_read)),
      stderr_(std::move(child.stderr_read)) {}

Subprocess::Subprocess(Subprocess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(other.reaped_),
      status_(other.status_),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Subprocess& Subprocess::operator=(Subprocess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = other.reaped_;
    status_ = other.status_;
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

Subprocess::~Subprocess() { release(); }

void Subprocess::release() noexcept {
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  if (pid_ > 0 && !reaped_) reap_when_ended(pid_);
  pid_ = -1;
}

fw::Status Subprocess::write_stdin(std::string_view data) {
  if (!stdin_) return fw::fail("the process's standard input is not an open pipe");
  auto written = write_all(stdin_.get(), data);
  if (!written) return fw::fail("failed to write to the process's standard input: " + written.error());
  return {};
}

void Subprocess::close_stdin() { stdin_.reset(); }

UniqueFd Subprocess::take_stdout_fd() { return std::move(stdout_); }

UniqueFd Subprocess::take_stderr_fd() { return std::move(stderr_); }

fw::Result<ExitStatus> Subprocess::wait() {
  if (pid_ <= 0) return fw::fail("no process to wait for");
  if (reaped_) return status_;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno == EINTR) continue;
    return fw::fail("failed to wait for process " + std::to_string(pid_) + ": " + os_error_text(errno));
  }
  reaped_ = true;
  status_ = ExitStatus::from_wait_status(status);
  return status_;
}

fw::Status Subprocess::kill() {
  if (pid_ <= 0) return fw::fail("no process to kill");
  // Once reaped, the pid may already belong to somebody else.
  if (reaped_) return fw::fail("the process has already ended");
  if (::kill(pid_, SIGKILL) != 0) return fw::fail("failed to kill process " + std::to_string(pid_) + ": " + os_error_text(errno));
  return {};
}

fw::Result<Subprocess> spawn(const SpawnOptions& options) {
  auto child = detail::spawn_child(options);
  if (!child) return fw::fail(child.error());
  return Subprocess(std::move(*child));
}

}  // namespace fw::process
