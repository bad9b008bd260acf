// Where the running program lives, and finding other programs. Pure functions of the
// environment and the file system; safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "framework/base/result.hpp"

namespace fw {

// The running executable's path. After the file was replaced on disk (an update installed
// over it), the kernel reports the old name with " (deleted)" appended; that suffix is
// dropped, so the path names the installed file that now stands there.
Result<std::filesystem::path> executable_path();

// The directory that holds the running executable.
Result<std::filesystem::path> executable_dir();

// Reads /proc/self/exe's target text and drops the kernel's " (deleted)" suffix.
std::string strip_deleted_suffix(std::string link_target);

// Finds a bare program name in a PATH value, as a shell would: the first regular, executable
// file in the listed directories. Empty entries are skipped rather than taken as the working
// directory, so a program is never picked up from wherever the process happens to run.
// A name with a "/" is returned as it is. Fails with the OS error text of the last reason
// ("No such file or directory (os error 2)", or permission denied for a non-executable match).
Result<std::string> find_program(std::string_view program, std::string_view path_value);

// The PATH of this process, or the usual system default when it is unset.
std::string current_path_value();

}  // namespace fw
