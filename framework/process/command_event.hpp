// One thing that happened to a sidecar child: a piece of an output line, a facility error, or
// its end. A plain value.
#pragma once

#include <optional>
#include <string>

namespace fw::process {

struct CommandEvent {
  enum class Kind {
    Stdout,      // `data`: raw bytes of a standard-output line, without its "\n"
    Stderr,      // `data`: the same for standard error
    Error,       // `data`: a message text from the facility (a read or wait error)
    Terminated,  // `code` and `signal`; no code when a signal ended the child
  };

  Kind kind = Kind::Error;
  std::string data;
  std::optional<int> code;
  std::optional<int> signal;
  // Stdout and Stderr only: the line goes on in the next event of the same stream. A line
  // arrives as one or more pieces, every one but the last with `continues` set; the last may
  // be empty (a line that ended at the end of the stream).
  bool continues = false;

  static CommandEvent stdout_line(std::string bytes) { return {Kind::Stdout, std::move(bytes), {}, {}, false}; }
  static CommandEvent stderr_line(std::string bytes) { return {Kind::Stderr, std::move(bytes), {}, {}, false}; }
  static CommandEvent stdout_piece(std::string bytes, bool continues) {
    return {Kind::Stdout, std::move(bytes), {}, {}, continues};
  }
  static CommandEvent stderr_piece(std::string bytes, bool continues) {
    return {Kind::Stderr, std::move(bytes), {}, {}, continues};
  }
  static CommandEvent error(std::string message) { return {Kind::Error, std::move(message), {}, {}, false}; }
  static CommandEvent terminated(std::optional<int> code, std::optional<int> signal) {
    return {Kind::Terminated, {}, code, signal, false};
  }
};

}  // namespace fw::process
