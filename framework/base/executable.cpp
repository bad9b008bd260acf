/*
 * Locates the running executable through /proc/self/exe and searches a PATH value for programs.
 */
#include "framework/base/executable.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "framework/base/os_error.hpp"

namespace fw {

std::string strip_deleted_suffix(std::string link_target) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (link_target.ends_with(kDeleted)) link_target.resize(link_target.size() - kDeleted.size());
  return link_target;
}

Result<std::filesystem::path> executable_path() {
  std::error_code error;
  // A failed read, for example when /proc is not mounted, becomes the OS error text.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("failed to locate the executable: " + os_error_text(error.value()));
  return std::filesystem::path(strip_deleted_suffix(exe.string()));
}

Result<std::filesystem::path> executable_dir() {
  auto exe = executable_path();
  if (!exe) return fail(exe.error());
  if (!exe->has_parent_path()) return fail("the executable has no directory: " + exe->string());
  return exe->parent_path();
}

Result<std::string> find_program(std::string_view program, std::string_view path_value) {
  if (program.find('/') != std::string_view::npos) return std::string(program);
  int error = ENOENT;
  // An empty name skips the search and fails with "No such file or directory".
  if (!program.empty()) {
    std::string_view rest = path_value;
    while (true) {
      std::size_t colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      if (!dir.empty()) {
        std::string candidate = std::string(dir) + "/" + std::string(program);
        struct stat info{};
        // A match that is not a regular file, such as a directory, is passed over without changing
        // the error.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
          if (::access(candidate.c_str(), X_OK) == 0) return candidate;
          // The error is not reset, so with "/a:/b" a non-executable /a/x and no /b/x fail as
          // permission denied; an executable /b/x is still returned.
          error = EACCES;
        }
      }
      if (colon == std::string_view::npos) break;
      // Dropping through the colon means "/a::/b" yields "/a", "", "/b", and the empty middle
      // entry is skipped.
      rest.remove_prefix(colon + 1);
    }
  }
  return fail(os_error_text(error));
}

std::string current_path_value() {
  const char* path = std::getenv("PATH");
  // The fallback is used only when PATH is unset; a PATH set to an empty value is searched as
  // given and finds nothing.
  return path ? std::string(path) : std::string("/usr/local/bin:/usr/bin:/bin");
}

}  // namespace fw
