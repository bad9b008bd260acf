// Figures of the update facility (no assertion on speed):
//  1. verification of a package (prehashed minisign signature with a version-bound trusted
//     comment) against libsodium's BLAKE2b alone over the same bytes;
//  2. a whole check-download-verify-stage of a package from an HTTPS server on 127.0.0.1
//     against curl fetching the same file, and the peak RSS increase as a multiple of the
//     package size (one copy held is 1.0x).
// --quick: small sizes (CI). Needs node, curl and openssl on PATH.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "framework/updater/update_verification.hpp"
#include "framework/updater/updater.hpp"

// The environment is passed on to the spawned node server, so posix_spawnp looks it up on this
// process's PATH.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The encoded length libsodium reports includes a terminating NUL, which the resize drops: 3 bytes
// give a length of 5 and a 4-character result.
std::string base64(const void* data, size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// A minisign key pair and signer, in process (the bench signs gigabytes; the tool would write
// them to disk first). The files are exactly minisign's.
struct Signer {
  // The key id holds 8 random bytes. The public key file and every signature carry the same id.
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  unsigned char id[8];
  Signer() {
    crypto_sign_keypair(pk, sk);
    randombytes_buf(id, sizeof id);
  }
  // The minisign public key file holds "Ed", the key id and the 32-byte key, base64-encoded under
  // an untrusted comment. The whole file text is then base64-encoded again, the form the pubkey
  // setting takes.
  std::string public_key_b64() const {
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(id), 8);
    raw.append(reinterpret_cast<const char*>(pk), sizeof pk);
    std::string file = "untrusted comment: minisign public key\n" + base64(raw.data(), raw.size()) + "\n";
    return base64(file.data(), file.size());
  }
  // "ED" marks a prehashed signature, made over the 64-byte BLAKE2b hash of the package rather
  // than its bytes. The second (global) signature covers the first signature followed by the
  // trusted comment, which binds the comment and its version to this package. As with the key, the
  // finished file is base64-encoded once more.
  std::string sign_b64(const std::vector<unsigned char>& bytes, const std::string& comment) const {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, bytes.data(), bytes.size(), nullptr, 0);
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, hash, sizeof hash, sk);
    std::string raw = "ED";
    raw.append(reinterpret_cast<const char*>(id), 8);
    raw.append(reinterpret_cast<const char*>(signature), sizeof signature);
    std::string global_message(reinterpret_cast<const char*>(signature), sizeof signature);
    global_message += comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), sk);
    std::string file = "untrusted comment: signature\n" + base64(raw.data(), raw.size()) + "\ntrusted comment: " +
                       comment + "\n" + base64(global, sizeof global) + "\n";
    return base64(file.data(), file.size());
  }
};

// The fixed seed (first byte 1) makes every call of a given size produce the same bytes, so each
// round and the curl download handle identical content.
std::vector<unsigned char> package_bytes(size_t size) {
  std::vector<unsigned char> bytes(size);
  randombytes_buf_deterministic(bytes.data(), bytes.size(), std::array<unsigned char, 32>{1}.data());
  return bytes;
}

// Each figure is the best of three rounds, so one slow round does not count. The trusted comment's
// version, 1.4.1, is the version passed to verify_update. A failed verdict is printed, but its
// time is still recorded.
void verification(size_t size) {
  Signer signer;
  auto bytes = package_bytes(size);
  std::string signature = signer.sign_b64(bytes, "timestamp:1\tfile:p.deb\tversion:1.4.1");
  std::string key = signer.public_key_b64();
  double best_verify = 1e9, best_hash = 1e9;
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    auto verdict = fw::updater::verify_update(bytes, key, signature, "1.4.1");
    best_verify = std::min(best_verify, seconds_since(start));
    if (!verdict) std::printf("verification failed: %s\n", verdict.error().c_str());
    start = Clock::now();
    // The reference hashes the same bytes to the same 64-byte output size, so the ratio shows what
    // verification costs beyond hashing.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, sizeof hash);
    crypto_generichash_update(&state, bytes.data(), bytes.size());
    crypto_generichash_final(&state, hash, sizeof hash);
    best_hash = std::min(best_hash, seconds_since(start));
  }
  double mb = static_cast<double>(size) / 1e6;
  // For example, 100 MB verified in 0.25 s and hashed in 0.20 s prints 400.0 and 500.0 MB/s, and a
  // ratio of 1.250x.
  std::printf("verify %6.0f MB: %8.1f MB/s   BLAKE2b alone: %8.1f MB/s   time ratio %.3fx\n", mb, mb / best_verify,
              mb / best_hash, best_verify / best_hash);
}

// Returns the number after the field name, in kB. For "VmRSS:    12345 kB", stol skips the spaces
// and stops at " kB", giving 12345. A field that is not found gives -1.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field)) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}

// On Linux, writing 5 to clear_refs resets the VmHWM peak to the current resident size.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Holds the server's pid and the write end of its stdin; both stay -1 when the pipes could not be
// made.
struct Child {
  pid_t pid = -1;
  int stdin_fd = -1;
};

// Starts the test update server; returns it with its port.
Child start_server(const fs::path& fixtures, const fs::path& pki, const fs::path& routes, const fs::path& log, int& port) {
  // in carries data to the child's stdin and out carries the child's stdout back. O_CLOEXEC keeps
  // these descriptors out of the child, while the dup2 actions give it plain descriptors 0 and 1.
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> args = {"node", (fixtures / "update_server.mjs").string(), (pki / "server.pem").string(),
                                   (pki / "server.key").string(), routes.string(), log.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child child;
  // The spawn result is not examined. If node cannot start, the read below meets end of file, the
  // line stays empty and port is set to 0.
  posix_spawnp(&child.pid, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends. The read on out[0] can then end when the child closes its
  // stdout, and the child sees end of input once stdin_fd is closed.
  close(in[0]);
  close(out[1]);
  child.stdin_fd = in[1];
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  // "listening 41234" gives 41234; substr(10) skips "listening ". Any other first line gives 0.
  port = line.starts_with("listening ") ? std::stoi(line.substr(10)) : 0;
  return child;
}

int run_command(const std::string& command) { return std::system(command.c_str()); }

void whole_cycle(size_t size, const fs::path& fixtures) {
  // The process id in the directory name keeps simultaneous runs apart.
  fs::path dir = fs::temp_directory_path() / ("brivel-update-bench-" + std::to_string(getpid()));
  fs::create_directories(dir / "pki");
  if (run_command("bash '" + (fixtures / "make_pki.sh").string() + "' '" + (dir / "pki").string() + "'") != 0) {
    std::printf("cycle: could not make the test CA\n");
    return;
  }
  Signer signer;
  std::string signature;
  {
    // The package bytes live only inside this block, so they are freed before the measured rounds.
    // Only the signature and the file on disk remain.
    auto bytes = package_bytes(size);
    signature = signer.sign_b64(bytes, "timestamp:1\tfile:p.deb\tversion:1.4.1");
    std::ofstream(dir / "package.deb", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  int port = 0;
  fs::path routes = dir / "routes.json";
  Child server = start_server(fixtures, dir / "pki", routes, dir / "log.jsonl", port);
  if (port == 0) {
    std::printf("cycle: the update server did not start\n");
    return;
  }
  std::string origin = "https://127.0.0.1:" + std::to_string(port);
  // The manifest offers 1.4.1, the version in the signature's trusted comment. It is served at the
  // route for the current version, 1.4.0.
  nlohmann::json manifest = {{"version", "1.4.1"}, {"url", origin + "/package.deb"}, {"signature", signature}};
  nlohmann::json table = {
      {"/update/linux/x86_64/1.4.0", {{"status", 200}, {"body", manifest.dump()}}},
      {"/package.deb", {{"status", 200}, {"file", (dir / "package.deb").string()}}}};
  std::ofstream(routes) << table.dump();

  auto settings = std::make_shared<fw::updater::UpdaterSettings>();
  // The route table serves /update/linux/x86_64/1.4.0, so the placeholders must expand to those
  // values on the test host for check() to find the manifest.
  settings->endpoints = {origin + "/update/{{target}}/{{arch}}/{{current_version}}"};
  settings->pubkey = signer.public_key_b64();
  const std::string ca_file = (dir / "pki" / "ca.pem").string();
  {
    std::ifstream in(ca_file, std::ios::binary);
    // The test CA's certificate goes into the updater's build options as its CA bundle.
    settings->build.ca_pem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  settings->current_version = *fw::SemVer::parse("1.4.0");

  double best_cycle = 1e9, best_curl = 1e9, rss_multiple = 0;
  for (int round = 0; round < 3; ++round) {
    // The peak is reset and a fresh baseline taken each round, so each round's increase is
    // measured from its own start.
    reset_peak_rss();
    long before = status_kib("VmRSS:");
    auto start = Clock::now();
    // The downloaded bytes stay alive until VmHWM has been read, so the peak includes the one copy
    // a staged update keeps.
    std::optional<std::vector<unsigned char>> staged;  // what Pending would hold
    auto updater = fw::updater::Updater::create(settings);
    auto record = updater->check();
    // The outer test is the check's success; the inner one is whether an update was offered.
    if (record && *record) {
      auto bytes = fw::updater::Updater::download(**record);
      if (bytes) staged = std::move(*bytes);
      else std::printf("cycle: %s\n", bytes.error().c_str());
    }
    best_cycle = std::min(best_cycle, seconds_since(start));
    long peak = status_kib("VmHWM:");
    // (peak - before) is in KiB. For example, a 200 MB package with a 400,000 KiB increase gives
    // 409,600,000 / 200,000,000 = 2.048x. Unlike the times, which keep the minimum, this keeps the
    // largest round.
    rss_multiple = std::max(rss_multiple, static_cast<double>(peak - before) * 1024.0 / static_cast<double>(size));
    staged.reset();

    start = Clock::now();
    // curl's time includes starting the process, and its exit status is ignored.
    run_command("curl -s -o /dev/null --cacert '" + ca_file + "' " + origin + "/package.deb");
    best_curl = std::min(best_curl, seconds_since(start));
  }
  double mb = static_cast<double>(size) / 1e6;
  std::printf("cycle  %6.0f MB: check+download+verify+stage %.3f s   curl %.3f s   ratio %.3fx   peak RSS increase %.3fx "
              "the package\n",
              mb, best_cycle, best_curl, best_cycle / best_curl, rss_multiple);
  // The server's stdin is closed and then the process is awaited, so the child is reaped before
  // the directory is removed.
  close(server.stdin_fd);
  waitpid(server.pid, nullptr, 0);
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  // Large blocks always come from (and go back to) the system, so a later round's peak is
  // not hidden by memory an earlier round left resident in the heap.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  const size_t mb = 1000 * 1000;
  // Sizes are decimal megabytes: one 10 MB package with --quick, otherwise 100 MB and 1000 MB.
  for (size_t size : quick ? std::vector<size_t>{10 * mb} : std::vector<size_t>{100 * mb, 1000 * mb}) verification(size);
  // UPDATE_FIXTURES_DIR comes from the build and names the directory holding update_server.mjs and
  // make_pki.sh.
  whole_cycle(quick ? 20 * mb : 200 * mb, UPDATE_FIXTURES_DIR);
  return 0;
}
