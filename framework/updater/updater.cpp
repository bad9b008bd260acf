#include "framework/updater/updater.hpp"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "framework/base/diagnostics.hpp"
#include "framework/updater/deb_install.hpp"
#include "framework/updater/http_client.hpp"
#include "framework/updater/release_manifest.hpp"
#include "framework/updater/update_request.hpp"
#include "framework/updater/update_verification.hpp"

namespace fw::updater {
namespace {

// Hashes what a download hands it on a thread of its own, so that the hash keeps pace with the
// transfer instead of following it. Each piece is copied into one of a few reused buffers (the
// transfer's own buffer is reused as soon as its callback returns); when all are waiting, the
// transfer waits for the hash.
class BackgroundHasher {
 public:
  BackgroundHasher() : thread_([this] { run(); }) {}
  ~BackgroundHasher() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
  }
  BackgroundHasher(const BackgroundHasher&) = delete;
  BackgroundHasher& operator=(const BackgroundHasher&) = delete;

  void update(std::span<const unsigned char> piece) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queued_.size() < kInFlight; });
    std::vector<unsigned char> copy;
    if (!spare_.empty()) {
      copy = std::move(spare_.back());
      spare_.pop_back();
    }
    copy.assign(piece.begin(), piece.end());
    queued_.push_back(std::move(copy));
    changed_.notify_all();
  }

  // The hash of every piece handed over, once the thread has taken them all in.
  MinisignHasher::Digest digest() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
    thread_.join();
    return hasher_.digest();
  }

 private:
  static constexpr size_t kInFlight = 8;

  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return !queued_.empty() || ended_; });
      if (queued_.empty()) return;
      std::vector<unsigned char> piece = std::move(queued_.front());
      queued_.pop_front();
      lock.unlock();
      hasher_.update(piece);
      lock.lock();
      spare_.push_back(std::move(piece));
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<unsigned char>> queued_;  // under mutex_
  std::vector<std::vector<unsigned char>> spare_;  // under mutex_
  bool ended_ = false;                             // under mutex_
  MinisignHasher hasher_;                          // the thread's alone until it is joined
  std::jthread thread_;
};

}  // namespace

std::string_view current_target() { return "linux"; }

std::string_view current_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#else
#error "unknown architecture for the update check"
#endif
}

Result<Updater> Updater::create(std::shared_ptr<const UpdaterSettings> settings) {
  if (!settings || settings->endpoints.empty()) return fail("Updater does not have any endpoints set.");
  return Updater(std::move(settings));
}

Result<std::optional<UpdateRecord>> Updater::check() const {
  const UpdaterSettings& settings = *settings_;
  std::optional<std::string> last_error;
  std::optional<ReleaseManifest> manifest;
  for (const std::string& endpoint : settings.endpoints) {
    std::string filled = fill_endpoint(endpoint, settings.current_version.to_string(), current_target(),
                                       current_arch(), settings.build.installer_kind);
    auto url = normalize_url(filled);
    if (!url) {
      last_error = url.error();
      continue;
    }
    HttpRequest request;
    request.url = *url;
    request.headers = {{"Accept", "application/json"}};
    request.user_agent = kUserAgent;
    request.ca_pem = settings.build.ca_pem;
    request.max_body_bytes = kMaxManifestBytes;
    request.https_redirects_only = true;
    auto response = http_get(request);
    if (!response) {
      last_error = response.error();
      continue;
    }
    if (response->status == 204) return std::optional<UpdateRecord>();
    if (response->status < 200 || response->status > 299) continue;
    auto parsed = parse_release_manifest(
        std::string_view(reinterpret_cast<const char*>(response->body.data()), response->body.size()));
    if (!parsed) {
      last_error = parsed.error();
      continue;
    }
    manifest = std::move(*parsed);
    break;
  }
  if (!manifest) {
    if (last_error) return fail(*last_error);
    return fail("Could not fetch a valid release JSON from the remote");
  }
  // Only a newer release is offered: downgrades are never allowed.
  if (!(manifest->version > settings.current_version)) return std::optional<UpdateRecord>();

  UpdateRecord record;
  record.version = manifest->version.to_string();
  record.notes = manifest->notes;
  record.pub_date = manifest->pub_date;
  record.settings = settings_;
  if (manifest->platforms) {
    auto chosen =
        select_platform(*manifest->platforms, current_target(), current_arch(), settings.build.installer_kind);
    if (!chosen) return fail(chosen.error());
    record.download_url = chosen->url;
    record.signature = chosen->signature;
  } else {
    record.download_url = *manifest->url;
    record.signature = *manifest->signature;
  }
  return std::optional<UpdateRecord>(std::move(record));
}

Result<std::vector<unsigned char>> Updater::download(const UpdateRecord& record) {
  const UpdaterSettings& settings = *record.settings;
  std::string scheme;
  if (auto url = normalize_url(record.download_url, &scheme); url && scheme != "https") {
    // Fetched all the same: the bytes are verified against the key before anything uses them.
    diagnostics::line("the update package is downloaded without https: " + record.download_url);
  }
  HttpRequest request;
  request.url = record.download_url;
  request.headers = {{"Accept", "application/octet-stream"}};
  request.user_agent = kUserAgent;
  request.ca_pem = settings.build.ca_pem;
  request.max_body_bytes = settings.build.max_package_bytes;
  // An https package stays on https; one that starts on http may still move to https.
  request.https_redirects_only = scheme == "https";
  // A prehashed signature is checked against a hash made while the bytes arrive, so no second
  // pass over the package is needed. A key or signature that cannot be read fails after the
  // download, as a verification failure does.
  auto signed_update = read_update_signature(settings.pubkey, record.signature);
  std::optional<BackgroundHasher> hasher;
  if (signed_update && signed_update->signature.prehashed) {
    hasher.emplace();
    request.on_body = [&hasher](std::span<const unsigned char> piece) { hasher->update(piece); };
  }
  auto response = http_get(request);
  if (!response) return fail(response.error());
  if (response->status < 200 || response->status > 299) {
    return fail("Download request failed with status: " + status_text(response->status));
  }
  Status verified = hasher ? verify_update_digest(hasher->digest(), *signed_update, record.version)
                           : verify_update(response->body, settings.pubkey, record.signature, record.version);
  if (!verified) return fail(verified.error());
  return std::move(response->body);
}

std::expected<void, InstallFailure> Updater::install(const UpdateRecord& record, std::span<const unsigned char> bytes,
                                                     std::stop_token stop) {
  auto refuse = [](std::string text, bool package_rejected = false) {
    return std::unexpected(InstallFailure{std::move(text), package_rejected});
  };
  const UpdaterSettings& settings = *record.settings;
  // Only a copy that came from a Debian package may replace itself through dpkg: installing a
  // package machine-wide under another kind of install would leave two copies side by side.
  if (settings.build.installer_kind != "deb") {
    return refuse("this copy was not installed from a Debian package, so it cannot install the update itself; "
                  "install the new version the way this copy was installed");
  }
  if (settings.build.deb_package.empty()) {
    return refuse("this copy does not know the name of its Debian package, so it cannot install the update itself; "
                  "install the new version the way this copy was installed");
  }
  // What is verified is the sealed copy that dpkg will read, not the bytes it came from.
  auto sealed = SealedPackage::seal(bytes);
  if (!sealed) return refuse(sealed.error());
  if (Status verified = verify_update(sealed->bytes(), settings.pubkey, record.signature, record.version);
      !verified) {
    return refuse(verified.error());
  }
  if (!is_debian_package(sealed->bytes())) return refuse("invalid updater binary format");
  // The signature may name no version, and dpkg installs an older version over a newer one:
  // the package must be the very release the record offers, or an old signed package could be
  // offered as a new release.
  PackageIdentity release{settings.build.deb_package, debian_version(record.version)};
  auto identity = read_identity(*sealed);
  if (!identity) return refuse(identity.error());
  if (*identity != release) {
    return refuse("the update was not installed because its package is not the release that was offered: "
                  "the package is " + identity->name + " " + identity->version + ", the release is " +
                  release.name + " " + release.version, true);
  }
  DebInstallOptions options{settings.build.dpkg_root, ::geteuid() == 0};
  if (Status installed = install_debian_package(*sealed, options, std::move(stop)); !installed) {
    return refuse(installed.error());
  }
  return {};
}

}  // namespace fw::updater
