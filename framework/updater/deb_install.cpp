/*
 * Installs a Debian package update on the local machine. The update's bytes are first sealed in an
 * in-memory file, so every program shown the package (dpkg-deb, the perl dependency check and
 * dpkg) reads the same unchangeable bytes. install_debian_package checks the ar format and that
 * pkexec is present. It then checks the package's Pre-Depends and Depends against the root's dpkg
 * database, before anyone is asked for a password. Only then does it run dpkg -i as a detached
 * program, through pkexec and a fixed shell hand-over, with dpkg's output captured in a private
 * temporary file. On failure it reports that output and, when dpkg left the package part-way, the
 * command that finishes the job.
 */
#include "framework/updater/deb_install.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "framework/base/os_error.hpp"
#include "framework/base/write_all.hpp"
#include "framework/updater/run_program.hpp"

namespace fw::updater {
namespace {

// Absolute paths, so no PATH lookup chooses which program runs.
constexpr const char* kShell = "/bin/sh";
constexpr const char* kDpkgQuery = "/usr/bin/dpkg-query";
constexpr const char* kDpkgDeb = "/usr/bin/dpkg-deb";
constexpr const char* kPerl = "/usr/bin/perl";

// dpkg's own reading of relations (libdpkg-perl's Dpkg::Deps), evaluated against what the
// root's database says is installed the way dpkg evaluates them when it configures the package.
// The package is read from this program's standard input. The architecture the relations are
// read for is the package's own (the machine's native one for "all"), never the caller's
// environment. Prints the package's name and exits 0 when every relation is met; prints the
// unmet relations and exits 1; any other exit is a failed check, with the reason on standard
// error.
constexpr const char* kDependencyCheck = R"perl(
use strict;
use warnings;
use Dpkg::Control;
use Dpkg::Deps;
use Dpkg::Version;

# What is installed in the root, as dpkg counts it for a package it configures.
package InstalledFacts;
use Dpkg::Version;

sub new {
  my ($class, $native, $arch) = @_;
  return bless { native => $native, arch => $arch, packages => {}, provided => {} }, $class;
}
sub add_package {
  my ($self, $package) = @_;
  push @{$self->{packages}{$package->{name}}}, $package;
}
sub add_provided {
  my ($self, $virtual, $relation, $version, $provider) = @_;
  push @{$self->{provided}{$virtual}}, { relation => $relation, version => $version, provider => $provider };
}
# Whether a package (or the provider of a virtual one) may satisfy the relation, by architecture
# and Multi-Arch as dpkg decides it: without a qualifier, a Multi-Arch "foreign" package of any
# architecture, else one of the depending package's architecture; ":any" needs Multi-Arch
# "allowed"; "all" stands for the native architecture on either side.
sub fits {
  my ($self, $package, $dep) = @_;
  my $qualifier = $dep->{archqual};
  return 1 if !defined $qualifier && $package->{multiarch} eq 'foreign';
  return $package->{multiarch} eq 'allowed' if defined $qualifier && $qualifier eq 'any';
  my $wanted = $qualifier // $self->{arch};
  $wanted = $self->{native} if $wanted eq 'all' || $wanted eq 'native';
  my $arch = $package->{arch} eq 'all' ? $self->{native} : $package->{arch};
  return $arch eq $wanted;
}
# Called by Dpkg::Deps for each simple relation: 1 when met, 0 when not.
sub evaluate_simple_dep {
  my ($self, $dep) = @_;
  foreach my $package (@{$self->{packages}{$dep->{package}} // []}) {
    next unless $self->fits($package, $dep);
    return 1 if !defined $dep->{relation};
    return 1 if version_compare_relation($package->{version}, $dep->{relation}, $dep->{version});
  }
  foreach my $virtual (@{$self->{provided}{$dep->{package}} // []}) {
    next unless $self->fits($virtual->{provider}, $dep);
    return 1 if !defined $dep->{relation};
    next unless defined $virtual->{version} && ($virtual->{relation} // '') eq REL_EQ;
    return 1 if version_compare_relation($virtual->{version}, $dep->{relation}, $dep->{version});
  }
  return 0;
}

package main;

my ($admindir) = @ARGV;
my $control = Dpkg::Control->new(type => CTRL_PKG_DEB);
open(my $fields, '-|', '/usr/bin/dpkg-deb', '--field', "/proc/$$/fd/0") or die "cannot run dpkg-deb: $!\n";
$control->parse($fields, 'the control file of the package');
close($fields) or die "dpkg-deb could not read the package\n";
open(my $printed, '-|', '/usr/bin/dpkg', '--print-architecture') or die "cannot run dpkg: $!\n";
my $native = <$printed> // '';
close($printed) or die "dpkg could not tell the native architecture\n";
chomp $native;
my $arch = $control->{'Architecture'} // '';
die "the package has no Architecture field\n" unless length $arch;
$arch = $native if $arch eq 'all';
my %for_arch = (host_arch => $arch, build_arch => $arch);

my $facts = InstalledFacts->new($native, $arch);
open(my $db, '-|', '/usr/bin/dpkg-query', "--admindir=$admindir", '-W', '-f',
     '${db:Status-Abbrev}\t${Package}\t${Version}\t${Architecture}\t${Multi-Arch}\t${Provides}\n')
  or die "cannot run dpkg-query: $!\n";
while (my $line = <$db>) {
  chomp $line;
  my ($status, $name, $version, $package_arch, $multiarch, $provides) = split /\t/, $line, -1;
  # Installed, or installed with triggers still to run (dpkg runs them on its way and
  # configures the package all the same).
  next unless $status =~ /^.[itW]/;
  my $package = { name => $name, version => $version, arch => $package_arch, multiarch => $multiarch || 'no' };
  $facts->add_package($package);
  next unless length $provides;
  my $provided = deps_parse($provides, %for_arch, virtual => 1, union => 1) or next;
  foreach my $p ($provided->get_deps()) {
    $facts->add_provided($p->{package}, $p->{relation}, $p->{version}, $package);
  }
}
close($db) or die "dpkg-query could not read the database in $admindir (" . ($! ? $! : "status " . ($? >> 8)) . ")\n";
my @unmet;
foreach my $field ('Pre-Depends', 'Depends') {
  next unless defined $control->{$field};
  my $relations = deps_parse($control->{$field}, %for_arch)
    or die "the package's $field field cannot be read\n";
  $relations->simplify_deps($facts);
  push @unmet, $relations->output() unless $relations->is_empty();
}
if (@unmet) {
  print join(', ', @unmet), "\n";
  exit 1;
}
print $control->{'Package'} // '', "\n";
exit 0;
)perl";

// The root-side step between pkexec (which hands on descriptors 0 to 2 only) and dpkg: the
// package, its standard input, moves to descriptor 3, standard input becomes /dev/null so that
// nothing dpkg or a maintainer script asks is answered, debconf asks nothing, and dpkg reads
// the package through its own descriptor 3 (the path stays valid as long as dpkg runs, whoever
// else ends). A fixed text: what varies reaches it as arguments only, ahead of the path.
constexpr const char* kHandOver =
    "exec 3<&0 </dev/null; export DEBIAN_FRONTEND=noninteractive; exec /usr/bin/dpkg \"$@\" \"/proc/$$/fd/3\"";

// Strips only trailing newlines, carriage returns and spaces; leading whitespace and tabs stay, so
// "app\t1.0\n" becomes "app\t1.0".
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// The code is the exit status when the program exited, else the signal number, giving texts such
// as "exited with status 1" or "was ended by signal 9".
std::string describe(const ProgramOutcome& outcome) {
  return outcome.exited ? "exited with status " + std::to_string(outcome.code)
                        : "was ended by signal " + std::to_string(outcome.code);
}

// A private directory (0700) holding dpkg's output file (0600). Both are removed when this
// goes, unless dpkg was left running (it may still write there).
class OutputFile {
 public:
  // The file is unlinked before the directory, because rmdir only removes an empty directory;
  // keep() skips both, since a running dpkg may still write there.
  ~OutputFile() {
    if (keep_) return;
    if (!file_.empty()) ::unlink(file_.c_str());
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }
  // mkdtemp fills in the X's in place. O_EXCL with O_NOFOLLOW makes the open fail rather than use
  // a file or link already at that name. On that failure file_ is cleared, so the destructor
  // removes only the directory and never unlinks a name this object did not create.
  Status create() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fw-update-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return fail("failed to create a directory for the update: " + os_error_text(errno));
    dir_ = pattern;  // mkdtemp makes it 0700
    file_ = dir_ + "/dpkg.log";
    fd_.reset(::open(file_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd_) {
      file_.clear();
      return fail("failed to create a file for dpkg's output: " + os_error_text(errno));
    }
    return {};
  }
  int fd() const { return fd_.get(); }
  void keep() { keep_ = true; }
  // pread at an explicit offset starting from 0, so the result does not depend on where the
  // descriptor's shared file position was left by the writer. EINTR is retried. Any other error,
  // or end of file, ends the loop with whatever was gathered, so a failed read yields a shorter or
  // empty text rather than an error.
  std::string read() const {
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    while (true) {
      ssize_t got = ::pread(fd_.get(), buffer, sizeof buffer, offset);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      text.append(buffer, static_cast<size_t>(got));
      offset += got;
    }
    return text;
  }

 private:
  std::string dir_;
  std::string file_;
  UniqueFd fd_;
  bool keep_ = false;
};

// Whether dpkg left the package between "unpacked" and "installed" in the root's records.
bool left_half_installed(const std::string& package, const std::string& dpkg_root) {
  // With no package name there is nothing to ask about, so the caller gets the plain failure
  // without a finish hint.
  if (package.empty()) return false;
  // The second character of the status abbreviation is the package's current state; the letters
  // listed are the states this code counts as left between unpacked and installed.
  auto query = run_program({kDpkgQuery, "--admindir=" + dpkg_admin_dir(dpkg_root), "-W", "-f=${db:Status-Abbrev}",
                            "--", package});
  // A failed query, a non-zero exit or output shorter than two characters all count as not
  // half-installed.
  if (!query || !query->exited || query->code != 0 || query->output.size() < 2) return false;
  char status = query->output[1];
  return std::string_view("UHFWT").find(status) != std::string_view::npos;
}

// For a root of "/mnt" this gives "sudo dpkg --root=/mnt --configure -a".
std::string finish_command(const std::string& dpkg_root) {
  return dpkg_root.empty() ? "sudo dpkg --configure -a" : "sudo dpkg --root=" + dpkg_root + " --configure -a";
}

}  // namespace

// ---- SealedPackage ------------------------------------------------------------------------

Result<SealedPackage> SealedPackage::seal(std::span<const unsigned char> bytes) {
  // Sealing must be allowed at creation, or the F_ADD_SEALS below fails; MFD_CLOEXEC keeps the
  // descriptor out of children unless one is handed over on purpose.
  UniqueFd memory(::memfd_create("update-package", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!memory) return fail("failed to hold the update in memory: " + os_error_text(errno));
  Status written =
      write_all(memory.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!written) return fail("failed to hold the update in memory: " + written.error());
  // After these seals the size and contents can no longer change, and F_SEAL_SEAL stops any seal
  // being removed or added. The bytes checked here are therefore the bytes dpkg installs.
  if (::fcntl(memory.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    return fail("failed to seal the update: " + os_error_text(errno));
  }
  // Opened anew for reading only: the descriptor handed to a child cannot even try to write.
  std::string self = "/proc/self/fd/" + std::to_string(memory.get());
  // Reopening through /proc gives a new open file description with its own read-only access mode
  // and an offset of 0, independent of the write offset left at the end of memory.
  UniqueFd read_only(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
  if (!read_only) return fail("failed to hold the update in memory: " + os_error_text(errno));
  const unsigned char* data = nullptr;
  // mmap rejects a length of 0, so an empty package keeps data null and maps nothing.
  if (!bytes.empty()) {
    void* mapped = ::mmap(nullptr, bytes.size(), PROT_READ, MAP_PRIVATE, read_only.get(), 0);
    if (mapped == MAP_FAILED) return fail("failed to hold the update in memory: " + os_error_text(errno));
    data = static_cast<const unsigned char*>(mapped);
  }
  // memory is kept too, alongside the read-only descriptor and the mapping, for as long as the
  // object lives.
  return SealedPackage(std::move(memory), std::move(read_only), data, bytes.size());
}

// The source's pointer is nulled so only one object ever unmaps the region.
SealedPackage::SealedPackage(SealedPackage&& other) noexcept
    : memory_(std::move(other.memory_)),
      read_only_(std::move(other.read_only_)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

// Only a mapped region is unmapped; empty and moved-from objects hold null.
SealedPackage::~SealedPackage() {
  if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
}

// ---- Installing ---------------------------------------------------------------------------

bool is_debian_package(std::span<const unsigned char> bytes) {
  // An ar archive starts with this magic, followed by a 60-byte header for its first member.
  constexpr std::string_view kMagic = "!<arch>\n";
  constexpr size_t kHeader = 60;
  // Fewer than 68 bytes cannot hold both, so an empty or truncated input is rejected here.
  if (bytes.size() < kMagic.size() + kHeader) return false;
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), kMagic.size() + kHeader);
  if (!text.starts_with(kMagic)) return false;
  std::string_view header = text.substr(kMagic.size());
  // Bytes 58 and 59 of an ar member header are its fixed end marker.
  if (header.substr(58, 2) != "`\n") return false;
  // The name field is the first 16 bytes, padded with spaces. "debian-binary   " and the GNU form
  // "debian-binary/  " both reduce to "debian-binary". Only the first member's name is checked,
  // not its contents.
  std::string_view name = header.substr(0, 16);
  while (name.ends_with(' ')) name.remove_suffix(1);
  if (name.ends_with('/')) name.remove_suffix(1);  // the GNU form of the name field
  return name == "debian-binary";
}

// With as_root false and dpkg_root "/mnt" this builds pkexec, /bin/sh, -c, kHandOver, sh,
// --root=/mnt, --force-confdef, --force-confold, -i, --. "sh" becomes the script's $0, and the
// rest are its "$@", after which the hand-over appends the package path. The two force options
// make dpkg settle configuration-file questions without prompting.
std::vector<std::string> dpkg_command(const DebInstallOptions& options) {
  std::vector<std::string> argv;
  if (!options.as_root) argv.push_back(options.pkexec);
  argv.insert(argv.end(), {kShell, "-c", kHandOver, "sh"});
  if (!options.dpkg_root.empty()) argv.push_back("--root=" + options.dpkg_root);
  argv.insert(argv.end(), {"--force-confdef", "--force-confold", "-i", "--"});
  return argv;
}

// An empty root means the running system: "/var/lib/dpkg". A root of "/mnt" gives
// "/mnt/var/lib/dpkg".
std::string dpkg_admin_dir(const std::string& dpkg_root) {
  if (dpkg_root.empty()) return "/var/lib/dpkg";
  return (std::filesystem::path(dpkg_root) / "var/lib/dpkg").string();
}

// The package reaches perl as standard input, and "--" ends perl's own options so the admin
// directory becomes the script's first argument. Errors are kept apart so that standard error text
// never mixes into the printed package name.
Result<std::string> check_dependencies(const SealedPackage& package, const std::string& dpkg_root) {
  auto checked = run_program({kPerl, "-e", kDependencyCheck, "--", dpkg_admin_dir(dpkg_root)},
                             {.stdin_fd = package.fd(), .separate_errors = true});
  if (!checked) return fail("the update's dependencies could not be checked: " + checked.error());
  std::string output = trimmed(std::move(checked->output));
  // Exit 0: the trimmed output is the package's name, used later to ask whether dpkg left it
  // half-installed.
  if (checked->exited && checked->code == 0) return output;
  // Exit 1: the output lists the unmet relations, joined by commas.
  if (checked->exited && checked->code == 1) {
    return fail("the update was not installed because it needs packages that are not installed: " + output +
                ". Install them, then try again");
  }
  // Any other outcome, including a signal, is a failed check, reported with perl's standard error.
  std::string errors = trimmed(std::move(checked->errors));
  return fail("the update's dependencies could not be checked: perl " + describe(*checked) +
              (errors.empty() ? "" : ": " + errors));
}

// Replaces every '-' with '~', so "1.2.0-beta.1" becomes "1.2.0~beta.1". In dpkg's version
// ordering '~' sorts before anything, even the end of the string, so that version sorts below
// "1.2.0".
std::string debian_version(std::string_view version) {
  std::string debian(version);
  std::replace(debian.begin(), debian.end(), '-', '~');
  return debian;
}

// The escaped \t and \n reach dpkg-deb as text, and dpkg-deb expands them itself. Output such as
// "app\t1.2.0\n" is trimmed to one line and split at its first tab into {"app", "1.2.0"}. A
// missing tab or a second line is treated as unreadable.
Result<PackageIdentity> read_identity(const SealedPackage& package) {
  auto shown = run_program({kDpkgDeb, "--show", "--showformat=${Package}\\t${Version}\\n", "--", "/proc/self/fd/0"},
                           {.stdin_fd = package.fd(), .separate_errors = true});
  if (!shown) return fail("the update's package could not be read: " + shown.error());
  std::string output = trimmed(std::move(shown->output));
  size_t tab = output.find('\t');
  if (!shown->exited || shown->code != 0 || tab == std::string::npos || output.find('\n') != std::string::npos) {
    std::string errors = trimmed(std::move(shown->errors));
    return fail("the update's package could not be read: dpkg-deb " + describe(*shown) +
                (errors.empty() ? "" : ": " + errors));
  }
  return PackageIdentity{output.substr(0, tab), output.substr(tab + 1)};
}

// The cheap checks (format, pkexec present, dependencies) all come before dpkg starts, so a
// refused update changes nothing and asks for no password.
Status install_debian_package(const SealedPackage& package, const DebInstallOptions& options, std::stop_token stop) {
  if (!is_debian_package(package.bytes())) return fail("invalid updater binary format");
  if (!options.as_root && ::access(options.pkexec.c_str(), X_OK) != 0) {
    return fail("the update was not installed because pkexec is missing (" + options.pkexec +
                "): it asks for the administrator's password. Install the \"pkexec\" package, then try again");
  }
  auto name = check_dependencies(package, options.dpkg_root);
  if (!name) return fail(name.error());

  // Created only once the checks pass, so a refused update leaves no temporary directory behind.
  OutputFile output;
  if (Status created = output.create(); !created) return created;
  DetachedProgram program{dpkg_command(options), package.fd(), output.fd()};
  auto started = start_detached(program);
  if (!started) return fail(started.error());
  // The stop token can end the wait before dpkg ends; the program itself is left running.
  auto ended = wait_detached(*started, stop);
  if (!ended) return fail(ended.error());
  // An empty outcome means the wait ended while dpkg still runs. Its output file is kept, since
  // dpkg may still be writing to it.
  if (!*ended) {
    output.keep();
    return fail("dpkg is still installing the update");
  }
  const ProgramOutcome& outcome = **ended;
  if (outcome.exited && outcome.code == 0) return {};
  // Read only on failure, to add dpkg's own words to the message.
  std::string message = trimmed(output.read());
  std::string failure = std::string(options.as_root ? "dpkg" : "pkexec dpkg") + " -i " + describe(outcome) +
                        (message.empty() ? "" : ": " + message);
  // The name is the one the dependency check printed. A package left part-way gets the finish
  // command, and the apt-get hint for what is missing.
  if (left_half_installed(*name, options.dpkg_root)) {
    return fail("the installation is incomplete: " + failure + ". To finish it, run \"" +
                finish_command(options.dpkg_root) + "\", or \"sudo apt-get -f install\" to add what is missing");
  }
  return fail(failure);
}

}  // namespace fw::updater
