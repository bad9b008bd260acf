// Where the application keeps its data and finds its resources on this platform.
// Pure functions of the environment and the executable's location; safe from any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "framework/base/result.hpp"

namespace fw::paths {

// The per-user data directory of an application: $XDG_DATA_HOME (when set and absolute),
// otherwise $HOME/.local/share, with the identifier appended as one more component.
Result<std::filesystem::path> app_data_dir(std::string_view identifier);

// The directory that holds the running executable; resources are laid out beside it.
Result<std::filesystem::path> resource_dir();

// A resource path below the resource directory. Refuses absolute paths and ".." parts, so a
// resource name can never point outside the application's own files.
Result<std::filesystem::path> resolve_resource(std::string_view relative);

}  // namespace fw::paths
