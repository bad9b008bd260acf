#include "framework/updater/deb_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "framework/base/os_error.hpp"
#include "framework/base/unique_fd.hpp"
#include "framework/base/write_all.hpp"
#include "framework/updater/run_program.hpp"

namespace fw::updater {
namespace {

constexpr const char* kDpkg = "/usr/bin/dpkg";
constexpr const char* kPkexec = "/usr/bin/pkexec";

// A private directory with the package in it; both go when this goes.
class StagedPackage {
 public:
  ~StagedPackage() {
    if (!file_.empty()) ::unlink(file_.c_str());
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }
  Status write(std::span<const unsigned char> bytes) {
    std::string pattern = (std::filesystem::temp_directory_path() / "fw-update-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return fail("failed to create a directory for the update: " + os_error_text(errno));
    dir_ = pattern;  // mkdtemp makes it 0700
    std::string path = dir_ + "/update.deb";
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return fail("failed to write the update: " + os_error_text(errno));
    file_ = path;
    Status written = write_all(fd.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!written) return fail("failed to write the update: " + written.error());
    if (::fsync(fd.get()) != 0) return fail("failed to write the update: " + os_error_text(errno));
    return {};
  }
  const std::string& file() const { return file_; }

 private:
  std::string dir_;
  std::string file_;
};

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

bool is_debian_package(std::span<const unsigned char> bytes) {
  constexpr std::string_view kMagic = "!<arch>\n";
  constexpr size_t kHeader = 60;
  if (bytes.size() < kMagic.size() + kHeader) return false;
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), kMagic.size() + kHeader);
  if (!text.starts_with(kMagic)) return false;
  std::string_view header = text.substr(kMagic.size());
  if (header.substr(58, 2) != "`\n") return false;
  std::string_view name = header.substr(0, 16);
  while (name.ends_with(' ')) name.remove_suffix(1);
  if (name.ends_with('/')) name.remove_suffix(1);  // the GNU form of the name field
  return name == "debian-binary";
}

std::vector<std::string> dpkg_command(const std::string& package_path, const std::string& dpkg_root, bool as_root) {
  std::vector<std::string> argv;
  if (!as_root) argv.push_back(kPkexec);
  argv.push_back(kDpkg);
  if (!dpkg_root.empty()) argv.push_back("--root=" + dpkg_root);
  argv.insert(argv.end(), {"-i", "--", package_path});
  return argv;
}

Status install_debian_package(std::span<const unsigned char> bytes, const std::string& dpkg_root, bool as_root) {
  if (!is_debian_package(bytes)) return fail("invalid updater binary format");
  StagedPackage staged;
  if (Status written = staged.write(bytes); !written) return written;
  auto argv = dpkg_command(staged.file(), dpkg_root, as_root);
  auto outcome = run_program(argv);
  if (!outcome) return fail(outcome.error());
  if (outcome->exited && outcome->code == 0) return {};
  std::string program = as_root ? "dpkg" : "pkexec dpkg";
  std::string how = outcome->exited ? "exited with status " + std::to_string(outcome->code)
                                    : "was ended by signal " + std::to_string(outcome->code);
  std::string message = trimmed(std::move(outcome->output));
  return fail(program + " -i " + how + (message.empty() ? "" : ": " + message));
}

}  // namespace fw::updater
