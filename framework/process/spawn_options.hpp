// What to start and how: the program, its arguments, environment, working directory and the
// wiring of its three standard streams. A plain value; copy it freely.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fw::process {

// How one standard stream of the child is wired.
enum class Stdio {
  Inherit,  // the child shares the parent's stream
  Null,     // the null device
  Pipe,     // a pipe whose other end the parent keeps
};

struct SpawnOptions {
  // A path (absolute or relative to the parent's working directory), or a bare name that is
  // looked up in PATH: the child's PATH when env_overrides sets one, else the parent's.
  std::filesystem::path program;
  // Arguments after the program name; the child's argv[0] is `program` as given.
  std::vector<std::string> args;
  // Set on top of the inherited (or cleared) environment, in order; a later entry for the
  // same name wins.
  std::vector<std::pair<std::string, std::string>> env_overrides;
  bool clear_env = false;
  std::optional<std::filesystem::path> cwd;
  Stdio stdin_mode = Stdio::Inherit;
  Stdio stdout_mode = Stdio::Inherit;
  Stdio stderr_mode = Stdio::Inherit;
  // The child leads a process group of its own instead of joining the parent's, so signals
  // sent to the parent's group (a terminal's Ctrl+C or hang-up) do not reach it; the parent
  // stays in charge of ending it.
  bool own_process_group = false;
};

}  // namespace fw::process
