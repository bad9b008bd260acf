/*
 * Formats diagnostic lines under one process-wide tag and writes each one with a single write_all
 * call.
 */
#include "framework/base/diagnostics.hpp"

#include <unistd.h>

#include "framework/base/write_all.hpp"

namespace fw::diagnostics {
namespace {

// As a function-local static, the tag is built on first use, so it can be read during static
// initialisation.
std::string& prefix_storage() {
  static std::string value;
  return value;
}

}  // namespace

void set_prefix(std::string prefix) { prefix_storage() = std::move(prefix); }

const std::string& prefix() { return prefix_storage(); }

// The whole line is assembled first so it leaves in one write rather than three; a failed write is
// dropped.
void tagged_line(int fd, std::string_view tag, std::string_view text) {
  std::string whole;
  whole.reserve(tag.size() + text.size() + 1);
  whole.append(tag).append(text).push_back('\n');
  (void)write_all(fd, whole);
}

void line(std::string_view text) { tagged_line(STDERR_FILENO, prefix(), text); }

}  // namespace fw::diagnostics
