#include "config/command_grants.hpp"

#include <gtest/gtest.h>

#include <set>

#include "config/permission_manifests.hpp"

namespace brivel::config {
namespace {

using fw::acl::CallOrigin;
using fw::acl::CommandGrant;
using fw::acl::RuntimeAuthority;

// The rows in table order. Origins: 'L' the shell's own pages, 'h' "http://localhost:*",
// 'i' "http://127.0.0.1:*".
struct Row {
  const char* key;
  const char* origins;
};
const Row kRows[] = {
    {"choose_export_folder", "Lhi"},
    {"close_after_save", "Lhi"},
    {"close_guard_ready", "Lhi"},
    {"plugin:app|bundle_type", "L"},
    {"plugin:app|identifier", "L"},
    {"plugin:app|name", "L"},
    {"plugin:app|register_listener", "L"},
    {"plugin:app|remove_listener", "L"},
    {"plugin:app|supports_multiple_windows", "L"},
    {"plugin:app|toolkit_version", "L"},
    {"plugin:app|version", "L"},
    {"plugin:event|emit", "L"},
    {"plugin:event|emit_to", "L"},
    {"plugin:event|listen", "L"},
    {"plugin:event|unlisten", "L"},
    {"plugin:image|from_bytes", "L"},
    {"plugin:image|from_path", "L"},
    {"plugin:image|new", "L"},
    {"plugin:image|rgba", "L"},
    {"plugin:image|size", "L"},
    {"plugin:menu|append", "L"},
    {"plugin:menu|create_default", "L"},
    {"plugin:menu|get", "L"},
    {"plugin:menu|insert", "L"},
    {"plugin:menu|is_checked", "L"},
    {"plugin:menu|is_enabled", "L"},
    {"plugin:menu|items", "L"},
    {"plugin:menu|new", "L"},
    {"plugin:menu|popup", "L"},
    {"plugin:menu|prepend", "L"},
    {"plugin:menu|remove", "L"},
    {"plugin:menu|remove_at", "L"},
    {"plugin:menu|set_accelerator", "L"},
    {"plugin:menu|set_as_app_menu", "L"},
    {"plugin:menu|set_as_help_menu_for_nsapp", "L"},
    {"plugin:menu|set_as_window_menu", "L"},
    {"plugin:menu|set_as_windows_menu_for_nsapp", "L"},
    {"plugin:menu|set_checked", "L"},
    {"plugin:menu|set_enabled", "L"},
    {"plugin:menu|set_icon", "L"},
    {"plugin:menu|set_text", "L"},
    {"plugin:menu|text", "L"},
    {"plugin:path|basename", "L"},
    {"plugin:path|dirname", "L"},
    {"plugin:path|extname", "L"},
    {"plugin:path|is_absolute", "L"},
    {"plugin:path|join", "L"},
    {"plugin:path|normalize", "L"},
    {"plugin:path|resolve", "L"},
    {"plugin:path|resolve_directory", "L"},
    {"plugin:resources|close", "L"},
    {"plugin:tray|get_by_id", "L"},
    {"plugin:tray|new", "L"},
    {"plugin:tray|remove_by_id", "L"},
    {"plugin:tray|set_icon", "L"},
    {"plugin:tray|set_icon_as_template", "L"},
    {"plugin:tray|set_icon_with_as_template", "L"},
    {"plugin:tray|set_menu", "L"},
    {"plugin:tray|set_show_menu_on_left_click", "L"},
    {"plugin:tray|set_temp_dir_path", "L"},
    {"plugin:tray|set_title", "L"},
    {"plugin:tray|set_tooltip", "L"},
    {"plugin:tray|set_visible", "L"},
    {"plugin:webview|get_all_webviews", "L"},
    {"plugin:webview|internal_toggle_devtools", "L"},
    {"plugin:webview|webview_position", "L"},
    {"plugin:webview|webview_size", "L"},
    {"plugin:window|activity_name", "L"},
    {"plugin:window|available_monitors", "L"},
    {"plugin:window|current_monitor", "L"},
    {"plugin:window|cursor_position", "L"},
    {"plugin:window|get_all_windows", "L"},
    {"plugin:window|inner_position", "L"},
    {"plugin:window|inner_size", "L"},
    {"plugin:window|internal_toggle_maximize", "LLhi"},
    {"plugin:window|is_always_on_top", "L"},
    {"plugin:window|is_closable", "L"},
    {"plugin:window|is_decorated", "L"},
    {"plugin:window|is_enabled", "L"},
    {"plugin:window|is_focused", "L"},
    {"plugin:window|is_fullscreen", "L"},
    {"plugin:window|is_maximizable", "L"},
    {"plugin:window|is_maximized", "L"},
    {"plugin:window|is_minimizable", "L"},
    {"plugin:window|is_minimized", "L"},
    {"plugin:window|is_resizable", "L"},
    {"plugin:window|is_visible", "L"},
    {"plugin:window|monitor_from_point", "L"},
    {"plugin:window|outer_position", "L"},
    {"plugin:window|outer_size", "L"},
    {"plugin:window|primary_monitor", "L"},
    {"plugin:window|scale_factor", "L"},
    {"plugin:window|scene_identifier", "L"},
    {"plugin:window|start_dragging", "LhiL"},
    {"plugin:window|theme", "L"},
    {"plugin:window|title", "L"},
    {"update_check", "Lhi"},
    {"update_restart", "Lhi"},
};

char origin_code(const CommandGrant& grant) {
  if (grant.page_origin.is_local()) return 'L';
  const std::string& source = grant.page_origin.remote_pattern()->source();
  if (source == "http://localhost:*") return 'h';
  if (source == "http://127.0.0.1:*") return 'i';
  return '?';
}

TEST(CommandGrantsTest, RowsInByteOrderWithTheirGrants) {
  fw::acl::CommandGrants grants = build_command_grants();
  ASSERT_EQ(grants.size(), std::size(kRows));
  EXPECT_EQ(grants.size(), 98u);
  std::size_t total = 0;
  auto row = std::begin(kRows);
  for (const auto& [key, list] : grants) {
    SCOPED_TRACE(key);
    EXPECT_EQ(key, row->key);
    std::string origins;
    for (const CommandGrant& grant : list) {
      origins.push_back(origin_code(grant));
      ASSERT_EQ(grant.window_patterns.size(), 1u);
      EXPECT_EQ(grant.window_patterns[0].source(), "main");
      EXPECT_TRUE(grant.webview_patterns.empty());
      EXPECT_FALSE(grant.scope_id.has_value());
    }
    EXPECT_EQ(origins, row->origins);
    total += list.size();
    ++row;
  }
  EXPECT_EQ(total, 114u);
}

TEST(CommandGrantsTest, AuthorityHoldsTheTablesAndChecksAppCommands) {
  RuntimeAuthority authority = build_runtime_authority();
  EXPECT_EQ(authority.manifests(), build_permission_manifests());
  EXPECT_EQ(authority.allowed_commands(), build_command_grants());
  EXPECT_TRUE(authority.denied_commands().empty());
  EXPECT_TRUE(authority.command_scopes().empty());
  EXPECT_TRUE(authority.global_scopes().empty());
  EXPECT_TRUE(authority.app_commands_checked());
}

// The keys the server's pages may call.
const std::set<std::string> kServerReach = {"choose_export_folder",
                                            "close_after_save",
                                            "close_guard_ready",
                                            "update_check",
                                            "update_restart",
                                            "plugin:window|start_dragging",
                                            "plugin:window|internal_toggle_maximize"};

// Keys without a row: commands outside the default sets, of the child-process and update
// facilities, and near-misses of real keys.
const char* const kKeysWithoutRow[] = {
    "plugin:window|set_title",
    "plugin:window|close",
    "plugin:window|toggle_maximize",
    "plugin:window|start_resize_dragging",
    "plugin:app|exit",
    "plugin:app|fetch_data_store_identifiers",
    "plugin:webview|create_webview_window",
    "plugin:shell|open",
    "plugin:shell|execute",
    "plugin:shell|spawn",
    "plugin:shell|kill",
    "plugin:shell|stdin_write",
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|install",
    "plugin:updater|download_and_install",
    "plugin:window|start-dragging",
    "plugin:window|internal-toggle-maximize",
    "plugin:Window|start_dragging",
    "plugin:window|Start_dragging",
    "plugin:core:window|start_dragging",
    "window|start_dragging",
    "start_dragging",
    "update-check",
    "Update_check",
    "UPDATE_RESTART",
    "choose-export-folder",
    "close_guard_ready ",
    " close_guard_ready",
    "close_guard",
    "update_check_now",
    "plugin:path|resolv",
    "plugin:path|resolve_dir",
    "plugin:path|resolve_directory_",
    "plugin:app|version2",
    "plugin:",
    "",
};

struct Origin {
  const char* name;
  CallOrigin origin;
  enum class Reach { All, Server, None } reach;
};

std::vector<Origin> origins() {
  using R = Origin::Reach;
  std::vector<Origin> list = {{"boot screen", CallOrigin::local(), R::All}};
  for (const char* url : {"http://127.0.0.1:3000/", "http://127.0.0.1/", "http://127.0.0.1:80/", "http://127.0.0.1:1",
                          "http://127.0.0.1:65535/editor/project/7?tab=export#section", "http://localhost:3000/",
                          "http://localhost/", "http://LocalHost:8080/a/b?c=d#e", "http://127.0.0.1:3000/?q=http://evil.com/",
                          "http://user:secret@127.0.0.1:3000/",
                          // The URL standard reads these as 127.0.0.1 itself.
                          "http://127.1:3000/", "http://0x7f.1:3000/", "http://2130706433:3000/",
                          "http://0177.0.0.1:3000/", "http://127.0.0.1.:3000/"}) {
    list.push_back({url, CallOrigin::remote(url), R::Server});
  }
  for (const char* url :
       {"https://127.0.0.1:3000/", "https://localhost:3000/", "http://127.0.0.2:3000/", "http://[::1]:3000/",
        "http://[::ffff:127.0.0.1]:3000/", "http://0.0.0.0:3000/", "http://127.0.0.1.example.com/",
        "http://localhost.example.com/", "http://localhost./", "http://127.0.0.1:80@evil.com/",
        "http://localhost:3000@evil.com/", "http://evil.com#@127.0.0.1", "http://evil.com\\@127.0.0.1/",
        "http://evil.com/http://127.0.0.1/", "ws://127.0.0.1:3000/", "file:///index.html",
        "brivel://localhost/index.html", "about:blank", "http://127.0.0.1:99999/", "", "127.0.0.1:3000"}) {
    list.push_back({url, CallOrigin::remote(url), R::None});
  }
  return list;
}

bool reaches(const Origin& origin, const std::string& key) {
  switch (origin.reach) {
    case Origin::Reach::All:
      return true;
    case Origin::Reach::Server:
      return kServerReach.contains(key);
    case Origin::Reach::None:
      return false;
  }
  return false;
}

void expect_refused(const RuntimeAuthority& authority, const std::string& key, const char* window,
                    const CallOrigin& origin) {
  auto result = authority.check(key, window, window, origin);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Command " + key + " not allowed by ACL");
}

TEST(CommandGrantsTest, CheckMatrixInMainWindow) {
  RuntimeAuthority authority = build_runtime_authority();
  for (const Origin& origin : origins()) {
    SCOPED_TRACE(origin.name);
    for (const Row& row : kRows) {
      SCOPED_TRACE(row.key);
      std::string key = row.key;
      if (reaches(origin, key)) {
        auto result = authority.check(key, "main", "main", origin.origin);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_FALSE(result->empty());
      } else {
        expect_refused(authority, key, "main", origin.origin);
      }
    }
    for (const char* key : kKeysWithoutRow) {
      SCOPED_TRACE(key);
      expect_refused(authority, key, "main", origin.origin);
    }
  }
}

TEST(CommandGrantsTest, OtherWindowsAreRefusedEverything) {
  RuntimeAuthority authority = build_runtime_authority();
  for (const char* window : {"Main", "main2", "main ", "settings", "", "MAIN"}) {
    SCOPED_TRACE(window);
    for (const CallOrigin& origin : {CallOrigin::local(), CallOrigin::remote("http://127.0.0.1:3000/"),
                                     CallOrigin::remote("http://localhost:3000/")}) {
      for (const Row& row : kRows) {
        SCOPED_TRACE(row.key);
        expect_refused(authority, row.key, window, origin);
      }
    }
  }
}

TEST(CommandGrantsTest, ErrorTextNamesTheKeyAsSent) {
  RuntimeAuthority authority = build_runtime_authority();
  auto title = authority.check("plugin:window|set_title", "main", "main", CallOrigin::local());
  ASSERT_FALSE(title.has_value());
  EXPECT_EQ(title.error(), "Command plugin:window|set_title not allowed by ACL");
  auto listen = authority.check("plugin:event|listen", "main", "main", CallOrigin::remote("http://127.0.0.1:3000/"));
  ASSERT_FALSE(listen.has_value());
  EXPECT_EQ(listen.error(), "Command plugin:event|listen not allowed by ACL");
  auto variant = authority.check("Update-Check", "main", "main", CallOrigin::remote("http://127.0.0.1:3000/"));
  ASSERT_FALSE(variant.has_value());
  EXPECT_EQ(variant.error(), "Command Update-Check not allowed by ACL");
}

TEST(CommandGrantsTest, ResolveAndResolveDirectoryAreSeparateRows) {
  RuntimeAuthority authority = build_runtime_authority();
  const auto& table = authority.allowed_commands();
  for (const char* key : {"plugin:path|resolve", "plugin:path|resolve_directory"}) {
    SCOPED_TRACE(key);
    auto result = authority.check(key, "main", "main", CallOrigin::local());
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_EQ(result->size(), 1u);
    EXPECT_EQ((*result)[0], &table.at(key)[0]);
  }
}

TEST(CommandGrantsTest, MatchingGrantsOfTheWindowRows) {
  RuntimeAuthority authority = build_runtime_authority();
  const auto& drag = authority.allowed_commands().at("plugin:window|start_dragging");
  struct Case {
    CallOrigin origin;
    std::vector<const CommandGrant*> grants;
  };
  const Case cases[] = {
      {CallOrigin::local(), {&drag[0], &drag[3]}},
      {CallOrigin::remote("http://localhost:3000/"), {&drag[1]}},
      {CallOrigin::remote("http://127.0.0.1:3000/"), {&drag[2]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin.url);
    auto result = authority.check("plugin:window|start_dragging", "main", "main", c.origin);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, c.grants);
  }
  auto maximize = authority.check("plugin:window|internal_toggle_maximize", "main", "main", CallOrigin::local());
  ASSERT_TRUE(maximize.has_value());
  EXPECT_EQ(maximize->size(), 2u);
}

}  // namespace
}  // namespace brivel::config
