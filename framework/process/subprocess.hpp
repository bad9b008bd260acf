// A child process started with spawn(): owns its pid until it is reaped and the parent's
// ends of its piped standard streams.
//
// Threading: a Subprocess is used by one thread at a time (move it to hand it over). A
// Subprocess destroyed before wait() closes its pipes and leaves the child running; the
// facility's I/O runtime reaps it when it ends, so it never lingers as a zombie.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "framework/base/result.hpp"
#include "framework/process/exit_status.hpp"
#include "framework/process/spawn_child.hpp"
#include "framework/process/spawn_options.hpp"
#include "framework/base/unique_fd.hpp"

namespace fw::process {

class Subprocess {
 public:
  Subprocess(Subprocess&& other) noexcept;
  Subprocess& operator=(Subprocess&& other) noexcept;
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;
  ~Subprocess();

  pid_t pid() const { return pid_; }

  // Writes all of `data` to the child's standard input. A child that has closed its input or
  // ended gives an error ("Broken pipe (os error 32)"), never a SIGPIPE.
  fw::Status write_stdin(std::string_view data);

  // Closes the parent's end of the input pipe, so the child reads end of file.
  void close_stdin();

  // Hands over the parent's end of an output pipe (empty if not piped or already taken).
  UniqueFd take_stdout_fd();
  UniqueFd take_stderr_fd();

  // Waits, without a time-out, until the child has ended and reaps it. Later calls return
  // the same status.
  fw::Result<ExitStatus> wait();

  // Sends SIGKILL. Fails once the child has been reaped by wait().
  fw::Status kill();

 private:
  friend fw::Result<Subprocess> spawn(const SpawnOptions& options);
  explicit Subprocess(detail::SpawnedChild child);
  void release() noexcept;

  pid_t pid_ = -1;
  bool reaped_ = false;
  ExitStatus status_;
  UniqueFd stdin_;
  UniqueFd stdout_;
  UniqueFd stderr_;
};

// Starts a child process as `options` says. A program that cannot be found or run, or a
// working directory that cannot be entered, is an error value; so is an invalid option (an
// environment name with "=", a NUL byte in any text).
fw::Result<Subprocess> spawn(const SpawnOptions& options);

}  // namespace fw::process
