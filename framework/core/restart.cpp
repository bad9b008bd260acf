#include "framework/core/restart.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "framework/base/diagnostics.hpp"
#include "framework/base/os_error.hpp"

namespace fw {

namespace {

// The new program gets the standard streams and nothing else: a connection or a pipe that
// this process still holds (a library's socket opened without close-on-exec among them) must
// not live on in it. Marked rather than closed, so that a failed exec leaves everything as it
// was for the next program tried and for the diagnostic.
void keep_only_standard_streams_across_exec() {
  if (::close_range(3, UINT_MAX, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11 know no such flag: mark each open descriptor in turn.
  DIR* open_fds = ::opendir("/proc/self/fd");
  if (open_fds == nullptr) return;
  const int listing = ::dirfd(open_fds);
  while (const dirent* entry = ::readdir(open_fds)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd < 3 || fd == listing) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(open_fds);
}

}  // namespace

void restart_program(const std::vector<std::filesystem::path>& programs, const std::vector<std::string>& args) {
  std::vector<std::string> words = args;
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::string reasons;
  keep_only_standard_streams_across_exec();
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
