// Runs a program with a fixed argument vector (no shell, no PATH search) and waits for it,
// collecting its standard output and error together. Blocks; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "framework/base/result.hpp"

namespace fw::updater {

struct ProgramOutcome {
  bool exited = false;  // false: ended by a signal
  int code = 0;         // the exit status, or the signal number
  std::string output;   // standard output and error, interleaved as written
};

// `argv[0]` is an absolute path. Fails only when the program cannot be started.
Result<ProgramOutcome> run_program(const std::vector<std::string>& argv);

}  // namespace fw::updater
