// How a child process ended: with an exit code, or killed by a signal (then no code).
// A plain value.
#pragma once

#include <optional>
#include <string>

namespace fw::process {

struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;

  bool success() const { return code == 0; }

  // From a status word filled in by waitpid.
  static ExitStatus from_wait_status(int status);

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

}  // namespace fw::process
