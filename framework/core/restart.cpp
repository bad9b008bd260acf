#include "framework/core/restart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "framework/base/diagnostics.hpp"
#include "framework/base/os_error.hpp"

namespace fw {

void restart_program(const std::vector<std::filesystem::path>& programs, const std::vector<std::string>& args) {
  std::vector<std::string> words = args;
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::string reasons;
  for (const auto& program : programs) {
    if (program.empty()) continue;
    std::fflush(stdout);
    std::fflush(stderr);
    ::execv(program.c_str(), argv.data());
    reasons += (reasons.empty() ? "" : "; ") + program.string() + ": " + os_error_text(errno);
  }
  diagnostics::line("failed to restart the application: " + (reasons.empty() ? "no program to start" : reasons));
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(1);
}

}  // namespace fw
