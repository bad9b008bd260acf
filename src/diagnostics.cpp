#include "src/diagnostics.hpp"

#include <string>
#include <unistd.h>

namespace brivel {
namespace {

void write_line(int fd, std::string_view tag, std::string_view text) {
  std::string line;
  line.reserve(tag.size() + text.size() + 1);
  line.append(tag).append(text).push_back('\n');
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n <= 0) return;
    data += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

void shell_line(std::string_view text) { write_line(STDERR_FILENO, "[shell] ", text); }

void relay_line(bool to_stdout, std::string_view text) {
  write_line(to_stdout ? STDOUT_FILENO : STDERR_FILENO, "[next] ", text);
}

}  // namespace brivel
