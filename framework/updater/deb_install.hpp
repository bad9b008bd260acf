// Installing a verified Debian package with dpkg. Blocks until dpkg has returned; safe from
// any thread, though two installs at once would contend for dpkg's own lock.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "framework/base/result.hpp"

namespace fw::updater {

// An ar archive whose first member is "debian-binary".
bool is_debian_package(std::span<const unsigned char> bytes);

// The fixed command line: "dpkg -i" as root, "pkexec dpkg -i" otherwise; with a root
// directory, dpkg installs there (and keeps its records there) instead of on the machine.
std::vector<std::string> dpkg_command(const std::string& package_path, const std::string& dpkg_root, bool as_root);

// Writes the package into a new private directory (0700, the file 0600), runs dpkg on it and
// removes both again, whatever the outcome. A refused or failed install fails with the
// program's exit status and its message.
Status install_debian_package(std::span<const unsigned char> bytes, const std::string& dpkg_root, bool as_root);

}  // namespace fw::updater
