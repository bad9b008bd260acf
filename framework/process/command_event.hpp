// One thing that happened to a sidecar child: an output line, a facility error, or its end.
// A plain value.
#pragma once

#include <optional>
#include <string>

namespace fw::process {

struct CommandEvent {
  enum class Kind {
    Stdout,      // `data`: the raw bytes of one standard-output line, without its "\n"
    Stderr,      // `data`: the same for standard error
    Error,       // `data`: a message text from the facility (a read or wait error)
    Terminated,  // `code` and `signal`; no code when a signal ended the child
  };

  Kind kind = Kind::Error;
  std::string data;
  std::optional<int> code;
  std::optional<int> signal;

  static CommandEvent stdout_line(std::string bytes) { return {Kind::Stdout, std::move(bytes), {}, {}}; }
  static CommandEvent stderr_line(std::string bytes) { return {Kind::Stderr, std::move(bytes), {}, {}}; }
  static CommandEvent error(std::string message) { return {Kind::Error, std::move(message), {}, {}}; }
  static CommandEvent terminated(std::optional<int> code, std::optional<int> signal) {
    return {Kind::Terminated, {}, code, signal};
  }
};

}  // namespace fw::process
