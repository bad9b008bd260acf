/*
 * Writes the file that gives the server its origin and key, and removes such files. The write
 * first creates the directory. It then writes the JSON to a temporary file opened with mode 0600
 * and O_NOFOLLOW, narrows that file's mode again, writes every byte, closes it and renames it over
 * the target. A failing step returns its error as the status, with the OS error text and number.
 */
#include "src/server/session_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace brivel {
namespace {

std::string os_error(const std::string& what, const std::filesystem::path& path, int error) {
  // For example: "failed to open <dir>/session.json.tmp: No such file or directory (os error 2)".
  return what + " " + path.string() + ": " + std::strerror(error) + " (os error " + std::to_string(error) + ")";
}

fw::Status write_all(int fd, std::string_view data, const std::filesystem::path& path) {
  while (!data.empty()) {
    // write may take fewer bytes than offered; the loop drops what was written and retries on
    // EINTR.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fw::fail(os_error("failed to write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

std::string session_file_json(std::uint16_t port, std::string_view key) {
  // ordered_json keeps insertion order, so "origin" precedes "secret", and dump() without an
  // indent gives the compact text.
  nlohmann::ordered_json file;
  file["origin"] = "http://127.0.0.1:" + std::to_string(port);
  file["secret"] = std::string(key);
  return file.dump();
}

fw::Status write_session_file(const std::filesystem::path& directory, std::uint16_t port, std::string_view key) {
  const std::filesystem::path target = directory / kSessionFileName;
  std::error_code error;
  // create_directories reports no error when the directory already exists.
  std::filesystem::create_directories(target.parent_path(), error);
  if (error) return fw::fail("failed to create " + target.parent_path().string() + ": " + error.message());

  std::filesystem::path temporary = target;
  temporary += ".tmp";
  std::string text = session_file_json(port, key);
  // 0600 from the start: the key must never be readable by others, not even for a moment.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fw::fail(os_error("failed to open", temporary, errno));
  // A temporary file left by an older run may carry wider permissions; narrow them.
  if (::fchmod(fd, 0600) != 0) {
    int saved = errno;
    ::close(fd);
    return fw::fail(os_error("failed to restrict", temporary, saved));
  }
  fw::Status written = write_all(fd, text, temporary);
  // A close error replaces the status only when the write succeeded, so the first error is the one
  // returned.
  if (::close(fd) != 0 && written) written = fw::fail(os_error("failed to close", temporary, errno));
  if (!written) return written;
  // The rename replaces the target in one step; if it fails, the temporary file is left in place.
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fw::fail(os_error("failed to rename", temporary, errno));
  return {};
}

void remove_session_files(const std::filesystem::path& directory) {
  std::error_code ignored;
  // The error_code overloads make a missing file a silent no-op.
  std::filesystem::remove(directory / kSessionFileName, ignored);
  std::filesystem::remove(directory / kStaleSessionKeyName, ignored);
}

}  // namespace brivel
