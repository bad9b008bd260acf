/*
 * Computes per-user data and resource locations from the environment and the executable's
 * directory.
 */
#include "framework/base/paths.hpp"

#include "framework/base/executable.hpp"

#include <cstdlib>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

namespace fw::paths {
namespace {

// An empty path is returned when neither source names a home directory, and the caller reports it
// as a failure.
std::filesystem::path home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // A service environment may lack HOME; the password database still knows the user.
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir) return entry->pw_dir;
  return {};
}

}  // namespace

Result<std::filesystem::path> app_data_dir(std::string_view identifier) {
  std::filesystem::path base;
  // Relative values are invalid for XDG base directories and must be ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else {
    std::filesystem::path home = home_dir();
    if (home.empty()) return fail("unknown path: the home directory could not be determined");
    base = home / ".local" / "share";
  }
  // The identifier is appended as given, so an identifier containing "/" adds several components.
  return base / std::filesystem::path(identifier);
}

Result<std::filesystem::path> resource_dir() {
  return executable_dir();
}

Result<std::filesystem::path> resolve_resource(std::string_view relative) {
  std::filesystem::path rel(relative);
  if (rel.empty() || rel.is_absolute()) return fail("invalid resource path: " + std::string(relative));
  // Iterating yields the path's components, so "a/../b" is refused while "a/./b" is accepted.
  for (const auto& part : rel) {
    if (part == "..") return fail("invalid resource path: " + std::string(relative));
  }
  // The resource directory is looked up on every call, through /proc/self/exe.
  auto dir = resource_dir();
  if (!dir) return fail(dir.error());
  return *dir / rel;
}

}  // namespace fw::paths
