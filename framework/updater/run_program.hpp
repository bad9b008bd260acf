// Running helper programs with a fixed argument vector (no shell, no PATH search): either
// waited for with their output collected, or started apart from this process so that they
// finish whatever happens to it. A program gets descriptors 0 to 2 only (what is handed to it
// on purpose) and an environment of its own, never this process's: whatever this process has
// open (sockets, files) or was started with stays out of programs that may run as root.
// Blocking calls; safe from any thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "framework/base/result.hpp"

namespace fw::updater {

// The environment a helper program gets unless it is given another: a fixed search path and
// the C locale.
std::vector<std::string> minimal_environment();

struct ProgramOutcome {
  bool exited = false;  // false: ended by a signal
  int code = 0;         // the exit status, or the signal number
  std::string output;   // standard output, and standard error too unless kept apart
  std::string errors;   // standard error when kept apart
};

struct ProgramOptions {
  int stdin_fd = -1;                 // standard input; -1: /dev/null
  bool separate_errors = false;      // collect standard error apart from the output
  std::vector<std::string> environment = minimal_environment();  // "NAME=value" words
};

// `argv[0]` is an absolute path. Output and errors are collected through pipes. Fails only
// when the program cannot be started.
Result<ProgramOutcome> run_program(const std::vector<std::string>& argv, const ProgramOptions& options = {});

struct DetachedProgram {
  std::vector<std::string> argv;  // argv[0] absolute
  int stdin_fd = -1;              // becomes its standard input
  int output_fd = -1;             // becomes its standard output and error
  std::vector<std::string> environment = minimal_environment();  // "NAME=value" words
};

// Starts the program in a session of its own, with default signal handling and no blocked
// signals, so that neither this process's end (a kill, a crash, a logout's SIGTERM to it)
// nor a closed pipe can interrupt it. Fails when it cannot be started (exec included).
Result<pid_t> start_detached(const DetachedProgram& program);

// Waits for a child started by start_detached to end. Nothing, when `stop` is requested
// first: the program runs on unwaited.
Result<std::optional<ProgramOutcome>> wait_detached(pid_t pid, std::stop_token stop = {});

}  // namespace fw::updater
