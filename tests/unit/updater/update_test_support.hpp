// Real pieces for the update tests: a throw-away CA with certificates made by openssl, an HTTPS
// update server on 127.0.0.1 (node) whose answers a test sets per path, minisign keys and
// signatures made by the minisign tool, and small Debian packages made by dpkg-deb.
// Used from one test thread at a time.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sodium.h>

#ifndef UPDATE_FIXTURES_DIR
#error "UPDATE_FIXTURES_DIR must name tests/fixtures/update"
#endif

extern char** environ;

namespace update_test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline std::vector<unsigned char> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

inline std::string base64(std::string_view text) {
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// Single-quotes a word for /bin/sh.
inline std::string sh_quote(std::string_view word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command line made of test-controlled words; throws with its output on failure.
inline std::string run(const std::string& command) {
  std::string full = command + " 2>&1";
  FILE* pipe = ::popen(full.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed");
  std::string output;
  char buffer[4096];
  while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
  int status = ::pclose(pipe);
  if (status != 0) throw std::runtime_error("command failed: " + command + "\n" + output);
  return output;
}

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "update-test-") {
    std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// The CA and the two server certificates, made once per test program.
struct Pki {
  TempDir dir{"update-pki-"};
  Pki() { run("bash " + sh_quote(std::string(UPDATE_FIXTURES_DIR) + "/make_pki.sh") + " " + sh_quote(dir.path().string())); }
  std::string ca_file() const { return (dir / "ca.pem").string(); }
  // The CA certificate itself, as a build embeds it.
  std::string ca_pem() const { return read_file(ca_file()); }
};

inline Pki& pki() {
  static Pki made;
  return made;
}

// The node HTTPS server; ends when this object goes (its standard input closes).
class UpdateServer {
 public:
  // `certificate` is "server" (for 127.0.0.1) or "other" (for another host name).
  explicit UpdateServer(const std::string& certificate = "server") {
    routes_file_ = dir_ / "routes.json";
    log_file_ = dir_ / "requests.jsonl";
    write_file(routes_file_, "{}");
    write_file(log_file_, "");
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string script = std::string(UPDATE_FIXTURES_DIR) + "/update_server.mjs";
    std::string cert = (pki().dir / (certificate + ".pem")).string();
    std::string key = (pki().dir / (certificate + ".key")).string();
    std::vector<std::string> args = {"node", script, cert, key, routes_file_.string(), log_file_.string()};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("node could not be started");
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (!line.starts_with("listening ")) throw std::runtime_error("update server did not start: " + line);
    size_t blank = line.find(' ', 10);
    port_ = std::stoi(line.substr(10, blank - 10));
    if (blank != std::string::npos) plain_port_ = std::stoi(line.substr(blank + 1));
  }
  ~UpdateServer() { stop(); }
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // The same routes over plain http.
  std::string plain_origin() const { return "http://127.0.0.1:" + std::to_string(plain_port_); }

  // Ends the server now (its connections with it), as if it went away.
  void stop() {
    if (pid_ < 0) return;
    ::close(stdin_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  void route(const std::string& path, nlohmann::json answer) {
    routes_[path] = std::move(answer);
    // Replaced in one step: the server reads the file for every request.
    fs::path next = routes_file_.string() + ".next";
    write_file(next, routes_.dump());
    fs::rename(next, routes_file_);
  }
  void json_route(const std::string& path, const nlohmann::json& body, int status = 200) {
    route(path, {{"status", status}, {"headers", {{"content-type", "application/json"}}}, {"body", body.dump()}});
  }
  void status_route(const std::string& path, int status) { route(path, {{"status", status}}); }
  void file_route(const std::string& path, const fs::path& file) { route(path, {{"status", 200}, {"file", file.string()}}); }
  void redirect_route(const std::string& path, const std::string& location, int status = 302) {
    route(path, {{"status", status}, {"headers", {{"location", location}}}});
  }

  // The requests seen so far, oldest first.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> seen;
    std::ifstream in(log_file_);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) seen.push_back(nlohmann::json::parse(line));
    }
    return seen;
  }

 private:
  TempDir dir_{"update-server-"};
  fs::path routes_file_, log_file_;
  nlohmann::json routes_ = nlohmann::json::object();
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
  int plain_port_ = 0;
};

// A minisign key pair made by the minisign tool, without a password.
class SigningKey {
 public:
  SigningKey() {
    run("minisign -G -W -f -p " + sh_quote((dir_ / "key.pub").string()) + " -s " + sh_quote((dir_ / "key.sec").string()));
  }
  // Base64 of the public-key file, as the configuration holds it.
  std::string public_key() const { return base64(read_file(dir_ / "key.pub")); }

  // Base64 of the signature file for `bytes`, as an update server sends it. `legacy` makes the
  // old "Ed" form (minisign -l).
  std::string sign(std::string_view bytes, const std::string& trusted_comment, bool legacy = false) const {
    fs::path file = dir_ / ("message-" + std::to_string(counter_++));
    write_file(file, bytes);
    return sign_file(file, trusted_comment, legacy);
  }
  std::string sign_file(const fs::path& file, const std::string& trusted_comment, bool legacy = false) const {
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + sh_quote((dir_ / "key.sec").string()) + " -m " +
        sh_quote(file.string()) + " -x " + sh_quote(file.string() + ".minisig") + " -t " + sh_quote(trusted_comment));
    return base64(read_file(file.string() + ".minisig"));
  }

 private:
  TempDir dir_{"update-key-"};
  mutable int counter_ = 0;
};

// A trusted comment like minisign's own, with a version field.
inline std::string comment_for(const std::string& version) {
  return "timestamp:1760000000\tfile:package.deb\tversion:" + version;
}

// A small Debian package: `name` at `version`, installing /opt/<name>/version.txt.
// `extra_control` adds lines to the control file ("Depends: ...\n").
inline fs::path make_deb(const fs::path& where, const std::string& name, const std::string& version,
                         const std::string& extra_control = "") {
  fs::path root = where / (name + "-" + version + "-tree");
  fs::create_directories(root / "DEBIAN");
  fs::create_directories(root / "opt" / name);
  write_file(root / "DEBIAN" / "control", "Package: " + name + "\nVersion: " + version +
                                              "\nArchitecture: all\nMaintainer: Tests <tests@example.invalid>\n"
                                              "Description: update test package\n" + extra_control);
  write_file(root / "opt" / name / "version.txt", version + "\n");
  fs::path deb = where / (name + "_" + version + "_all.deb");
  run("dpkg-deb --root-owner-group -Zgzip --build " + sh_quote(root.string()) + " " + sh_quote(deb.string()) + " >/dev/null");
  return deb;
}

// An empty private dpkg root: the database directories dpkg expects, nothing installed.
inline void make_dpkg_root(const fs::path& root) {
  fs::create_directories(root / "var/lib/dpkg/info");
  fs::create_directories(root / "var/lib/dpkg/updates");
  fs::create_directories(root / "var/lib/dpkg/triggers");
  write_file(root / "var/lib/dpkg/status", "");
  write_file(root / "var/lib/dpkg/available", "");
}

}  // namespace update_test
