// The compiled-in runtime authority: the input is a window label, a newline, the calling page's
// URL, a newline, then a command key. The call is put to the authority as the IPC path puts it
// (the page is one of the packaged pages when its URL is under the asset origin, else a remote
// page with its URL; the webview label is the window's), for the fuzzed key and for keys that
// the tables and the manifests name.
//
// From the tables: every grant is limited to the window "main"; the remote grants name http
// on the loopback host; remote pages reach the shell's own commands and the two title-bar
// window commands and nothing else; no child-process or update facility command is reachable.
// Per call: the answer is a grant exactly when the window is "main" and either the page is a
// packaged one and the key has a grant for packaged pages, or the key has a remote grant and
// the separately written URL reading (url_reference.hpp) finds an http page on 127.0.0.1 or
// localhost. A refusal carries the one error text; a grant lists only grants of that row.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/command_grants.hpp"
#include "framework/acl/command_key.hpp"
#include "framework/acl/runtime_authority.hpp"
#include "framework/assets/page_url.hpp"
#include "fuzz/fuzz_check.hpp"
#include "fuzz/fuzz_input.hpp"
#include "fuzz/url_reference.hpp"

namespace {

using fw::acl::CallOrigin;
using fw::acl::CommandGrant;

// The application's own commands live in this manifest; their keys carry no facility prefix.
constexpr std::string_view kAppManifest = "__app-acl__";

struct Tables {
  fw::acl::RuntimeAuthority authority = brivel::config::build_runtime_authority();
  std::set<std::string, std::less<>> packaged_reach;  // keys with a grant for packaged pages
  std::set<std::string, std::less<>> remote_reach;    // keys with a remote grant
  // Every key that the tables or the manifests name, sorted into the three kinds of answer a
  // key can have: reachable by remote pages, by packaged pages only, or by no page.
  std::vector<std::string> probe_keys[3];

  Tables() {
    std::set<std::string> app_commands;
    std::vector<std::string> named;
    for (const auto& [name, manifest] : authority.manifests()) {
      std::string_view facility = name;
      if (facility.starts_with("core:")) facility.remove_prefix(5);
      for (const auto& [id, permission] : manifest.permissions) {
        for (const std::string& command : permission.allowed_commands) {
          if (name == kAppManifest) {
            app_commands.insert(command);
            named.push_back(command);
          } else {
            named.push_back(fw::acl::facility_command_key(facility, command));
          }
        }
      }
    }
    FUZZ_CHECK(app_commands.size() == 5);

    for (const auto& [key, grants] : authority.allowed_commands()) {
      named.push_back(key);
      for (const CommandGrant& grant : grants) {
        FUZZ_CHECK(grant.window_patterns.size() == 1 && grant.window_patterns[0].source() == "main");
        FUZZ_CHECK(grant.webview_patterns.empty());
        if (grant.page_origin.is_local()) {
          packaged_reach.insert(key);
          continue;
        }
        std::string source = grant.page_origin.remote_pattern()->source();
        FUZZ_CHECK(source.ends_with(":*"));
        url_reference::Reading pattern = url_reference::read(source.substr(0, source.size() - 2));
        FUZZ_CHECK(pattern.verdict == url_reference::Reading::Verdict::Accepted && pattern.scheme == "http" &&
                   (pattern.host == "127.0.0.1" || pattern.host == "localhost"));
        remote_reach.insert(key);
      }
    }
    FUZZ_CHECK(authority.denied_commands().empty());
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    for (const std::string& key : named) {
      probe_keys[remote_reach.contains(key) ? 0 : packaged_reach.contains(key) ? 1 : 2].push_back(key);
    }
    for (const auto& kind : probe_keys) FUZZ_CHECK(!kind.empty());

    std::set<std::string, std::less<>> server_commands(app_commands.begin(), app_commands.end());
    server_commands.insert("plugin:window|start_dragging");
    server_commands.insert("plugin:window|internal_toggle_maximize");
    FUZZ_CHECK(remote_reach == server_commands);
    for (const std::string& key : packaged_reach) {
      FUZZ_CHECK(!key.starts_with("plugin:shell|") && !key.starts_with("plugin:updater|"));
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

void check_call(const Tables& t, std::string_view window, std::string_view url, bool loopback, std::string_view key) {
  // As the IPC bridge and router build it.
  bool from_packaged_page = fw::assets::is_packaged_page_url(url);
  CallOrigin origin = from_packaged_page ? CallOrigin::local() : CallOrigin::remote(std::string(url));
  auto granted = t.authority.check(key, window, window, origin);

  bool packaged = url.starts_with("app://localhost/");
  FUZZ_CHECK(from_packaged_page == packaged);
  bool expected = window == "main" && (packaged ? t.packaged_reach.contains(key)
                                                : t.remote_reach.contains(key) && loopback);
  FUZZ_CHECK(granted.has_value() == expected);
  if (!granted) {
    FUZZ_CHECK(granted.error() == "Command " + std::string(key) + " not allowed by ACL");
    return;
  }
  // A remote page is granted only as an http loopback page in "main".
  if (!packaged) FUZZ_CHECK(window == "main" && loopback);
  const std::vector<CommandGrant>& row = t.authority.allowed_commands().find(key)->second;
  FUZZ_CHECK(!granted->empty());
  for (const CommandGrant* grant : *granted) {
    FUZZ_CHECK(grant >= row.data() && grant < row.data() + row.size());
    FUZZ_CHECK(grant->page_origin.is_local() == packaged);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1024) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view window = fuzz::take_line(input);
  std::string_view url = fuzz::take_line(input);
  std::string_view key = input;

  const Tables& t = tables();
  bool loopback = url_reference::is_http_loopback(url);
  check_call(t, window, url, loopback, key);
  // Besides the fuzzed key, one key of each kind, chosen by the input so that runs cover them all.
  std::size_t pick = std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto& kind : t.probe_keys) check_call(t, window, url, loopback, kind[pick % kind.size()]);
  return 0;
}
