// The update facility: check the update server for a newer release, download and verify its
// package, install it. An Updater is made anew for every check from the settings; it holds
// no connection. Every method blocks the calling thread and is safe from any thread.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "framework/base/result.hpp"
#include "framework/updater/rfc3339.hpp"
#include "framework/updater/updater_settings.hpp"

namespace fw::updater {

// The offered release, as the check found it.
struct UpdateRecord {
  std::string version;  // semantic-version text, no leading "v"
  std::string download_url;
  std::string signature;  // base64 of a minisign signature file, as received
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  std::shared_ptr<const UpdaterSettings> settings;  // what download and install need
};

// This build's platform: the target and arch of the check request.
std::string_view current_target();
std::string_view current_arch();

// Why an install failed: its text, and whether the package itself can never be installed as
// the release it was offered as (it is another package or another version), so that keeping
// it for another try would serve nothing.
struct InstallFailure {
  std::string text;
  bool package_rejected = false;
};

class Updater {
 public:
  // Fails with "Updater does not have any endpoints set." when there is none.
  static Result<Updater> create(std::shared_ptr<const UpdaterSettings> settings);

  // A newer release, nothing (std::nullopt), or the failure's text.
  Result<std::optional<UpdateRecord>> check() const;

  // The package of `record`, verified against the key and the record's version.
  static Result<std::vector<unsigned char>> download(const UpdateRecord& record);

  // Verifies `bytes` again and installs them. On Linux only a build whose installer kind is
  // "deb" installs, and the package must be a Debian package whose Package and Version fields
  // are the application's package name and the record's version (in Debian form); success
  // returns once dpkg has installed it. A stop requested while dpkg runs returns a failure at
  // once and leaves dpkg to finish on its own.
  static std::expected<void, InstallFailure> install(const UpdateRecord& record, std::span<const unsigned char> bytes,
                                                     std::stop_token stop = {});

 private:
  explicit Updater(std::shared_ptr<const UpdaterSettings> settings) : settings_(std::move(settings)) {}
  std::shared_ptr<const UpdaterSettings> settings_;
};

}  // namespace fw::updater
