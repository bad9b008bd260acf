// Installing a verified Debian package with dpkg. Blocks until dpkg has returned (or until the
// caller stops waiting); safe from any thread, though two installs at once would contend for
// dpkg's own lock.
//
// The package's bytes are sealed in memory before they are verified, and dpkg reads those
// sealed bytes through a descriptor of its own: no process, root or not, can change what dpkg
// installs after the verification. dpkg's standard input is /dev/null and it runs unattended
// (a locally changed configuration file is kept, debconf asks nothing), so that nothing it or a
// maintainer script asks is answered by anything but the defaults. dpkg runs in a session of
// its own and writes into a file, so that whatever happens to the calling process (killed,
// crashed, logged out) the install runs to its end.
#pragma once

#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/result.hpp"
#include "framework/base/unique_fd.hpp"

namespace fw::updater {

// A copy of a package in an anonymous memory file sealed against every change (writes,
// growing, shrinking, further seals). Move-only; not for concurrent use.
class SealedPackage {
 public:
  static Result<SealedPackage> seal(std::span<const unsigned char> bytes);
  SealedPackage(SealedPackage&& other) noexcept;
  SealedPackage& operator=(SealedPackage&&) = delete;
  ~SealedPackage();

  // The sealed bytes themselves (a read-only mapping), for the verification.
  std::span<const unsigned char> bytes() const { return {data_, size_}; }
  // A read-only descriptor of the sealed file, for a child's standard input.
  int fd() const { return read_only_.get(); }

 private:
  SealedPackage(UniqueFd memory, UniqueFd read_only, const unsigned char* data, size_t size)
      : memory_(std::move(memory)), read_only_(std::move(read_only)), data_(data), size_(size) {}
  UniqueFd memory_;
  UniqueFd read_only_;
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
};

// An ar archive whose first member is "debian-binary".
bool is_debian_package(std::span<const unsigned char> bytes);

inline constexpr const char* kDefaultPkexec = "/usr/bin/pkexec";

struct DebInstallOptions {
  std::string dpkg_root = {};  // install there (and keep dpkg's records there); empty: the machine
  bool as_root = false;   // false: dpkg runs through pkexec
  std::string pkexec = kDefaultPkexec;
};

// The fixed command line, run with the package as standard input: a fixed /bin/sh step that
// moves the package off standard input and runs "dpkg --force-confdef --force-confold -i" on
// it, directly as root, through pkexec otherwise; with a root directory, dpkg installs there
// instead of on the machine.
std::vector<std::string> dpkg_command(const DebInstallOptions& options);

// dpkg's database directory for a root ("" : the machine's own).
std::string dpkg_admin_dir(const std::string& dpkg_root);

// Checks, before anything is unpacked, that every relation of the package's Pre-Depends and
// Depends fields is met by the packages installed in the root (alternatives, versions,
// virtual packages and architecture qualifiers as dpkg reads them). Succeeds with the
// package's name; fails with a text naming the relations that are not met, or saying why the
// check could not be made.
Result<std::string> check_dependencies(const SealedPackage& package, const std::string& dpkg_root);

// What a package says it is: its control file's Package and Version fields.
struct PackageIdentity {
  std::string name;
  std::string version;
  bool operator==(const PackageIdentity&) const = default;
};

// The Debian form of a release's semantic version, as the packaging writes it: "-" becomes
// "~", so that a pre-release sorts before its release.
std::string debian_version(std::string_view version);

// The package's Package and Version fields, as dpkg-deb reads them.
Result<PackageIdentity> read_identity(const SealedPackage& package);

// Installs the sealed package: refuses anything but a Debian package, a missing pkexec and
// unmet dependencies before dpkg runs; then runs dpkg on the sealed bytes. A failure after
// dpkg unpacked the package says that the installation is incomplete and how to finish it,
// with dpkg's own message. When `stop` is requested before dpkg ends, this returns at once
// with a failure while dpkg runs on to its end.
Status install_debian_package(const SealedPackage& package, const DebInstallOptions& options,
                              std::stop_token stop = {});

}  // namespace fw::updater
