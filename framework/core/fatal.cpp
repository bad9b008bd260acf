#include "framework/core/fatal.hpp"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace fw {

void fatal(std::string_view message) {
  std::string line = "[shell] ";
  line.append(message);
  line.push_back('\n');
  std::fflush(stdout);
  // One write so that the line is not torn by another thread's output.
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
  ::_exit(kFatalExitCode);
}

}  // namespace fw
