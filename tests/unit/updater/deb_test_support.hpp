// Debian packages with maintainer scripts for the install tests, and what a private dpkg root
// says about a package. Builds on update_test_support.hpp; one test thread at a time.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "unit/updater/update_test_support.hpp"

namespace update_test {

// `name` at `version` installing /opt/<name>/version.txt holding `content` (the version and a
// line end when empty), with `scripts` ("preinst", "postinst", ...: their shell bodies).
inline fs::path make_deb_with_scripts(const fs::path& where, const std::string& name, const std::string& version,
                                      const std::map<std::string, std::string>& scripts,
                                      const std::string& extra_control = "", const std::string& content = "",
                                      const std::string& file_name = "") {
  fs::path root = where / (name + "-" + version + "-" + std::to_string(scripts.size()) + "-tree" +
                           (file_name.empty() ? "" : "-" + file_name));
  fs::remove_all(root);
  fs::create_directories(root / "DEBIAN");
  fs::create_directories(root / "opt" / name);
  write_file(root / "DEBIAN" / "control", "Package: " + name + "\nVersion: " + version +
                                              "\nArchitecture: all\nMaintainer: Tests <tests@example.invalid>\n"
                                              "Description: update test package\n" + extra_control);
  for (const auto& [script, body] : scripts) {
    fs::path file = root / "DEBIAN" / script;
    write_file(file, "#!/bin/sh\nset -e\n" + body + "\n");
    ::chmod(file.c_str(), 0755);
  }
  write_file(root / "opt" / name / "version.txt", content.empty() ? version + "\n" : content);
  fs::path deb = where / (file_name.empty() ? name + "_" + version + "_all.deb" : file_name);
  run("dpkg-deb --root-owner-group -Zgzip --build " + sh_quote(root.string()) + " " + sh_quote(deb.string()) +
      " >/dev/null");
  return deb;
}

// A package described field by field, for what make_deb cannot say: another architecture,
// triggers, configuration files.
struct DebSpec {
  std::string name;
  std::string version;
  std::string architecture = "all";
  std::string control = {};   // more control lines ("Depends: ...\n")
  std::string triggers = {};  // the DEBIAN/triggers file; empty: none
  std::map<std::string, std::string> conffiles = {};  // path under the root (no leading "/") -> content
};

inline fs::path build_deb(const fs::path& where, const DebSpec& spec) {
  std::string stem = spec.name + "_" + spec.version + "_" + spec.architecture;
  fs::path root = where / (stem + "-tree");
  fs::remove_all(root);
  fs::create_directories(root / "DEBIAN");
  fs::create_directories(root / "opt" / spec.name);
  write_file(root / "DEBIAN" / "control", "Package: " + spec.name + "\nVersion: " + spec.version +
                                              "\nArchitecture: " + spec.architecture +
                                              "\nMaintainer: Tests <tests@example.invalid>\n"
                                              "Description: update test package\n" + spec.control);
  if (!spec.triggers.empty()) write_file(root / "DEBIAN" / "triggers", spec.triggers);
  std::string listed;
  for (const auto& [path, content] : spec.conffiles) {
    fs::create_directories((root / path).parent_path());
    write_file(root / path, content);
    listed += "/" + path + "\n";
  }
  if (!listed.empty()) write_file(root / "DEBIAN" / "conffiles", listed);
  write_file(root / "opt" / spec.name / "version.txt", spec.version + "\n");
  fs::path deb = where / (stem + ".deb");
  run("dpkg-deb --root-owner-group -Zgzip --build " + sh_quote(root.string()) + " " + sh_quote(deb.string()) +
      " >/dev/null");
  return deb;
}

// dpkg runs maintainer scripts chrooted into its root: give the root a /bin/sh and a sleep
// (copies of the machine's, with the libraries they load), and a /flags directory through
// which a script and its test talk. Returns that directory as the test sees it.
inline fs::path give_root_a_shell(const fs::path& root) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"/bin/dash", "bin/sh"}, {"/bin/sleep", "bin/sleep"}}) {
    fs::create_directories((root / to).parent_path());
    fs::copy_file(from, root / to, fs::copy_options::overwrite_existing);
    std::string libraries = run("ldd " + sh_quote(from));
    for (size_t at = libraries.find('/'); at != std::string::npos; at = libraries.find('/', at)) {
      std::string library = libraries.substr(at, libraries.find_first_of(" \n", at) - at);
      at += library.size();
      fs::path target = root / library.substr(1);
      if (fs::exists(target)) continue;
      fs::create_directories(target.parent_path());
      fs::copy_file(fs::canonical(library), target);
    }
  }
  fs::create_directories(root / "flags");
  return root / "flags";
}

// A shell body (run inside the root) that notes it began in /flags/started and then waits
// (two minutes at most) until /flags/go exists.
inline std::string wait_for_go() {
  return "echo begun > /flags/started\nn=0\nwhile [ ! -e /flags/go ] && [ $n -lt 1200 ]; do sleep 0.1; n=$((n+1)); done";
}

// dpkg's two-letter status of `package` in the root ("ii", "iF", ...), or "" when it has none.
inline std::string dpkg_status(const fs::path& root, const std::string& package) {
  try {
    std::string out = run("dpkg-query --admindir=" + sh_quote((root / "var/lib/dpkg").string()) +
                          " -W -f='${db:Status-Abbrev}' " + sh_quote(package));
    return out.substr(0, 2);
  } catch (const std::exception&) {
    return "";
  }
}

// Polls `condition` until it holds or `limit` has passed (generous: a loaded machine is slow).
inline bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(120)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace update_test
