// Running helper programs with a fixed argument vector (no shell, no PATH search): either
// waited for with their output collected, or started apart from this process so that they
// finish whatever happens to it. Blocking calls; safe from any thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/result.hpp"

namespace fw::updater {

struct ProgramOutcome {
  bool exited = false;  // false: ended by a signal
  int code = 0;         // the exit status, or the signal number
  std::string output;   // standard output and error, interleaved as written
};

// `argv[0]` is an absolute path. Standard input is `stdin_fd` (-1: /dev/null); output and
// errors are collected through a pipe. Fails only when the program cannot be started.
Result<ProgramOutcome> run_program(const std::vector<std::string>& argv, int stdin_fd = -1);

// A word of a detached program's arguments that stands for a path naming that program's own
// standard input: it becomes "/proc/<the program's pid>/fd/0". The path stays valid for as
// long as the program runs, whoever else ends, and a program started through pkexec keeps
// it, since pkexec keeps descriptors 0 to 2 and executes the program in its own process.
inline constexpr std::string_view kOwnStdinPath = "\x01own-stdin";

struct DetachedProgram {
  std::vector<std::string> argv;  // argv[0] absolute
  int stdin_fd = -1;              // becomes its standard input
  int output_fd = -1;             // becomes its standard output and error
};

// Starts the program in a session of its own, with default signal handling and no blocked
// signals, so that neither this process's end (a kill, a crash, a logout's SIGTERM to it)
// nor a closed pipe can interrupt it. Fails when it cannot be started (exec included).
Result<pid_t> start_detached(const DetachedProgram& program);

// Waits for a child started by start_detached to end. Nothing, when `stop` is requested
// first: the program runs on unwaited.
Result<std::optional<ProgramOutcome>> wait_detached(pid_t pid, std::stop_token stop = {});

}  // namespace fw::updater
