// Reads of another process's /proc entry for the tests' liveness checks. The entry goes away
// the moment the process is reaped, and that may happen between opening one of its files and
// reading it: the read then fails (ESRCH). Either way the process is gone, so these answer
// "nothing" and never throw. (A std::ifstream read would: libstdc++'s file buffer throws
// std::ios_base::failure from a failed read even with the stream's exceptions off.)
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

namespace proc_test {

// Everything left to read from `fd`; nullopt when a read fails.
inline std::optional<std::string> read_to_end(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// The whole of /proc/<pid>/<file>; nullopt when the process (or the file) is not there.
inline std::optional<std::string> proc_file(pid_t pid, std::string_view file) {
  std::string path = "/proc/" + std::to_string(pid) + "/" + std::string(file);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto text = read_to_end(fd);
  ::close(fd);
  return text;
}

// The fields of a /proc/<pid>/stat line after the command name, which is in parentheses and
// may itself hold blanks and parentheses: the text after the last ')'. Empty when malformed.
inline std::string_view stat_fields(std::string_view stat) {
  auto close = stat.rfind(')');
  if (close == std::string_view::npos || stat.size() < close + 2) return {};
  return stat.substr(close + 2);
}

// The state letter of the process whose stat file is open as `fd` ('R', 'S', 'Z', ...);
// nullopt when it can no longer be read, i.e. the process has been reaped.
inline std::optional<char> process_state_of(int stat_fd) {
  auto text = read_to_end(stat_fd);
  if (!text) return std::nullopt;
  auto fields = stat_fields(*text);
  if (fields.empty()) return std::nullopt;
  return fields.front();
}

// The state letter of `pid`; nullopt when there is no such process.
inline std::optional<char> process_state(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto state = process_state_of(fd);
  ::close(fd);
  return state;
}

}  // namespace proc_test
