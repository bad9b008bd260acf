// Keeps the tree's layers one way: every #include "..." of framework/, src/ and config/ is
// judged against the layer table (layer_rules.hpp), the framework never names the
// application, and the framework's static libraries link downwards without a cycle.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "unit/layers/layer_rules.hpp"

namespace {

namespace fs = std::filesystem;

// Every scanned path is resolved from this root and reported relative to it.
const fs::path kRoot = LAYERS_SOURCE_ROOT;

struct Include {
  // Root-relative with forward slashes, the form place_of expects.
  std::string file;  // relative to the source root
  int line = 0;
  // The text between the quotes, as written, judged as a root-relative path.
  std::string target;
};

// Only these four extensions are scanned for includes; other files under the folders are skipped.
bool is_source(const fs::path& path) {
  const std::string ext = path.extension().string();
  return ext == ".hpp" || ext == ".cpp" || ext == ".h" || ext == ".cc";
}

// Sorted because directory iteration order is unspecified, which keeps reports in a stable order.
std::vector<fs::path> files_under(const std::string& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(kRoot / folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<Include> includes_of_tree() {
  // Requires # at the start of the line after blanks, so angle-bracket includes and ones after //
  // are not matched.
  static const std::regex quoted(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<Include> found;
  for (const char* folder : {"framework", "src", "config"}) {
    for (const fs::path& path : files_under(folder)) {
      if (!is_source(path)) continue;
      std::ifstream in(path);
      std::string text;
      int number = 0;
      while (std::getline(in, text)) {
        ++number;
        std::smatch match;
        if (std::regex_search(text, match, quoted)) {
          // generic_string gives forward slashes so the prefix checks of place_of hold on any
          // platform.
          found.push_back({fs::relative(path, kRoot).generic_string(), number, match[1].str()});
        }
      }
    }
  }
  return found;
}

TEST(LayerRules, JudgeEdgesAsTheTableSays) {
  struct Case {
    const char* from;
    const char* included;
    bool allowed;
  };
  // Covers same-folder, downward and upward edges, the two listed facility edges and unlisted
  // ones, slash-less generated headers (allowed from config/ but not from framework/), and a test
  // file, which is not layered and so is always allowed.
  const Case cases[] = {
      {"framework/base/fatal.cpp", "framework/base/diagnostics.hpp", true},
      {"framework/base/paths.cpp", "framework/acl/glob_pattern.hpp", false},
      {"framework/base/paths.cpp", "framework/core/app.hpp", false},
      {"framework/acl/glob_pattern.cpp", "framework/base/result.hpp", true},
      {"framework/ipc/router.cpp", "framework/acl/runtime_authority.hpp", true},
      {"framework/acl/runtime_authority.cpp", "framework/ipc/router.hpp", false},
      {"framework/ipc/router.cpp", "framework/core/app_handle.hpp", false},
      {"framework/process/sidecar.cpp", "framework/core/plugin.hpp", false},
      {"framework/process/sidecar.cpp", "framework/runtime/runtime.hpp", true},
      {"framework/runtime/runtime.cpp", "framework/process/sidecar.hpp", false},
      {"framework/assets/ico.cpp", "framework/gtk/gtk_window.hpp", false},
      {"framework/updater/updater.hpp", "framework/core/plugin.hpp", false},
      {"framework/updater/updater.cpp", "framework/runtime/runtime.hpp", false},
      {"framework/core/updater_plugin.cpp", "framework/updater/updater.hpp", true},
      {"framework/core/app.cpp", "framework/ipc/router.hpp", true},
      {"framework/core/app.cpp", "framework/headless/headless_backend.hpp", false},
      {"framework/gtk/gtk_window.cpp", "framework/core/backend.hpp", true},
      {"framework/gtk/gtk_window.cpp", "framework/headless/headless_backend.hpp", false},
      {"framework/headless/headless_backend.cpp", "framework/ipc/ipc_message.hpp", true},
      {"framework/core/app.cpp", "src/run.hpp", false},
      {"framework/ipc/router.cpp", "config/app_config.hpp", false},
      {"framework/core/app.cpp", "brivel_packaged_assets.hpp", false},
      {"framework/gtk/ipc_bridge.cpp", "ipc_bridge.hpp", false},
      {"config/app_config.cpp", "brivel_packaged_assets.hpp", true},
      {"config/app_config.cpp", "framework/core/context.hpp", true},
      {"config/app_config.cpp", "src/run.hpp", false},
      {"src/run.cpp", "config/app_config.hpp", true},
      {"src/run.cpp", "framework/gtk/page_probe.hpp", true},
      {"src/server/launch_server.cpp", "src/server/sidecar_slot.hpp", true},
      {"tests/unit/core/app_test.cpp", "framework/headless/headless_backend.hpp", true},  // not layered
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.included);
    auto refused = layers::refusal(c.from, c.included);
    // Shows the refusal text when an allowed edge is refused, or "allowed" when an expected
    // refusal did not come.
    EXPECT_EQ(!refused.has_value(), c.allowed) << refused.value_or("allowed");
  }
}

TEST(IncludeLayers, EveryIncludeOfTheTreeFollowsTheLayerTable) {
  std::vector<Include> includes = includes_of_tree();
  // An empty scan, for example from a wrong root, would otherwise pass without judging anything.
  ASSERT_FALSE(includes.empty()) << "no includes found under " << kRoot;
  std::ostringstream broken;
  for (const Include& include : includes) {
    if (auto refused = layers::refusal(include.file, include.target)) {
      broken << include.file << ":" << include.line << ": #include \"" << include.target << "\": " << *refused << "\n";
    }
  }
  // Collecting into text lists every broken edge in one failure rather than stopping at the first.
  EXPECT_EQ(broken.str(), "") << "edges the layer table does not allow";
}

TEST(IncludeLayers, TheFrameworkNeverNamesTheApplication) {
  // The application's names, tags and page API come from its configuration.
  const std::vector<std::regex> names = {std::regex("brivel", std::regex::icase), std::regex(R"(\[shell\])"),
                                         std::regex("shell's own executable")};
  std::ostringstream found;
  for (const fs::path& path : files_under("framework")) {
    std::ifstream in(path);
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
      ++number;
      for (const std::regex& name : names) {
        if (std::regex_search(text, name)) {
          found << fs::relative(path, kRoot).generic_string() << ":" << number << ": " << text << "\n";
          // One report per line even if several patterns match it.
          break;
        }
      }
    }
  }
  EXPECT_EQ(found.str(), "");
}

// The framework's libraries as framework/CMakeLists.txt declares them.
struct Library {
  std::vector<std::string> units;  // "framework/<folder>"
  std::set<std::string> links;     // framework libraries only
};

// Reads the library declarations with a regex instead of running CMake.
std::map<std::string, Library> framework_libraries() {
  std::ifstream in(kRoot / "framework/CMakeLists.txt");
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  std::map<std::string, Library> libraries;
  // fw_base gets its unit here, before the declarations are read.
  libraries["fw_base"].units = {"framework/base"};
  // Captures the name, the DIRS words up to LINKS or the closing parenthesis, and the LINKS words;
  // "fw_library(fw_ipc DIRS ipc LINKS fw_acl)" gives fw_ipc built from framework/ipc and linking
  // fw_acl.
  static const std::regex declared(R"(fw_library\((\w+)\s+DIRS\s+([\w\s]+?)(?:\s+LINKS\s+([^)]*))?\))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), declared); it != std::sregex_iterator(); ++it) {
    // operator[] merges a repeated name into one entry.
    Library& library = libraries[(*it)[1].str()];
    std::istringstream dirs((*it)[2].str());
    for (std::string dir; dirs >> dir;) library.units.push_back("framework/" + dir);
    std::istringstream links((*it)[3].str());
    for (std::string link; links >> link;) library.links.insert(link);
  }
  // Every library stands on the base (fw_library links it to all of them).
  for (auto& [name, library] : libraries) {
    // fw_base gets no link to itself, which reaches() would report as a cycle.
    if (name != "fw_base") library.links.insert("fw_base");
  }
  for (auto& [name, library] : libraries) {
    // Links to libraries not declared in this file are dropped, so reaches() never calls at() on
    // an unknown name.
    std::erase_if(library.links, [&](const std::string& link) { return !libraries.contains(link); });
  }
  return libraries;
}

// Depth-first search that is true when `to` is reachable through zero or more links; seen stops a
// revisit, so a cycle elsewhere cannot loop forever.
bool reaches(const std::map<std::string, Library>& libraries, const std::string& from, const std::string& to,
             std::set<std::string>& seen) {
  if (from == to) return true;
  if (!seen.insert(from).second) return false;
  for (const std::string& link : libraries.at(from).links) {
    if (reaches(libraries, link, to, seen)) return true;
  }
  return false;
}

TEST(IncludeLayers, TheFrameworkLibrariesLinkDownwardsWithoutACycle) {
  auto libraries = framework_libraries();
  for (const char* expected : {"fw_base", "fw_acl", "fw_ipc", "framework", "framework_gtk", "framework_headless"}) {
    EXPECT_TRUE(libraries.contains(expected)) << expected;
  }
  // A unit built into two libraries is reported, and the later library wins the entry.
  std::map<std::string, std::string> library_of;  // unit → library
  for (const auto& [name, library] : libraries) {
    for (const std::string& unit : library.units) {
      EXPECT_FALSE(library_of.contains(unit)) << unit << " is built into two libraries";
      library_of[unit] = name;
    }
  }
  for (const auto& [name, library] : libraries) {
    for (const std::string& link : library.links) {
      std::set<std::string> seen;
      // A cycle exists when a library's link can reach back to it through the links.
      EXPECT_FALSE(reaches(libraries, link, name, seen)) << name << " links " << link << ", which leads back";
    }
  }
  // Each include between two folders needs the includer's library to link the included one.
  std::set<std::string> missing;
  for (const Include& include : includes_of_tree()) {
    auto from = layers::place_of(include.file);
    auto to = layers::place_of(include.target);
    // Skips includes outside the layered tree, inside one unit, or from a unit no framework
    // library builds, such as src and config.
    if (!from || !to || from->unit == to->unit || !library_of.contains(from->unit)) continue;
    // Stops the test here, since at() on an unknown unit below would throw.
    ASSERT_TRUE(library_of.contains(to->unit)) << to->unit << " is in no library";
    const std::string& user = library_of.at(from->unit);
    const std::string& used = library_of.at(to->unit);
    std::set<std::string> seen;
    // An indirect chain of links counts, so linking a library that links the used one is enough.
    if (user != used && !reaches(libraries, user, used, seen)) {
      // The set keeps one line per distinct library pair and file, in sorted order.
      missing.insert(user + " uses " + used + " (" + include.file + ") without linking it");
    }
  }
  std::ostringstream text;
  for (const std::string& line : missing) text << line << "\n";
  EXPECT_EQ(text.str(), "");
}

}  // namespace
