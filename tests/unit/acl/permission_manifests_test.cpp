/*
 * Checks the manifests returned by build_permission_manifests against a hand-written table of each
 * manifest's commands and default-set members. Each manifest is expected to hold exactly one
 * allow- and one deny- permission per command, keyed by the command with underscores turned into
 * hyphens. Apart from those, a manifest may carry only an optional default set. The tests read the
 * result as fw::acl::Manifests and look entries up with at(). The last test feeds the default sets
 * to expand_permission_set to confirm which commands they reach. Each test builds its own
 * manifests, so no state passes between tests.
 */
#include "config/permission_manifests.hpp"

#include <gtest/gtest.h>

#include <map>

#include "framework/acl/permission_set_expansion.hpp"

namespace brivel::config {
namespace {

using fw::acl::Manifests;
using Names = std::vector<std::string>;

// One row of the reference table: the manifest key, the commands it covers, and its default-set
// members, or nullopt when the manifest has no default set.
struct Expected {
  std::string name;
  Names commands;                       // byte order
  std::optional<Names> default_members;  // in set order
};

// Built once, on first call, as a function-local static. Commands here are raw underscore names,
// and identifiers are derived from them by hyphenated. The core row lists no commands of its own,
// only other manifests' default sets.
const std::vector<Expected>& expected_manifests() {
  static const std::vector<Expected> table = {
      {"__app-acl__",
       {"choose_export_folder", "close_after_save", "close_guard_ready", "update_check", "update_restart"},
       std::nullopt},
      {"core",
       {},
       Names{"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
             "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
             "core:tray:default"}},
      {"core:app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "fetch_data_store_identifiers",
        "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
        "set_dock_visibility", "supports_multiple_windows", "toolkit_version", "version"},
       Names{"allow-version", "allow-name", "allow-toolkit-version", "allow-identifier", "allow-bundle-type",
             "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
      {"core:event",
       {"emit", "emit_to", "listen", "unlisten"},
       Names{"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image",
       {"from_bytes", "from_path", "new", "rgba", "size"},
       Names{"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
        "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text", "text"},
       Names{"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
             "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
             "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled",
             "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
             "allow-is-checked", "allow-set-checked", "allow-set-icon"}},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       Names{"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
             "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"close"}, Names{"allow-close"}},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       Names{"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
             "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
             "allow-set-icon-as-template", "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"}},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
        "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
        "webview_hide", "webview_position", "webview_show", "webview_size"},
       Names{"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"}},
      {"core:window",
       {"activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
        "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
        "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
        "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize",
        "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "request_user_attention",
        "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top", "set_background_color",
        "set_badge_count", "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab",
        "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects", "set_enabled",
        "set_focus", "set_focusable", "set_fullscreen", "set_fullscreen_on_monitor", "set_icon",
        "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
        "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen",
        "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style",
        "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging", "theme", "title",
        "toggle_maximize", "unmaximize", "unminimize"},
       Names{"allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
             "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized", "allow-is-maximized",
             "allow-is-focused", "allow-is-decorated", "allow-is-resizable", "allow-is-maximizable",
             "allow-is-minimizable", "allow-is-closable", "allow-is-visible", "allow-is-enabled", "allow-title",
             "allow-current-monitor", "allow-primary-monitor", "allow-monitor-from-point", "allow-available-monitors",
             "allow-cursor-position", "allow-theme", "allow-is-always-on-top", "allow-activity-name",
             "allow-scene-identifier", "allow-internal-toggle-maximize"}},
      {"shell", {"execute", "kill", "open", "spawn", "stdin_write"}, Names{"allow-open"}},
      {"updater",
       {"check", "download", "download_and_install", "install"},
       Names{"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
  };
  return table;
}

// Takes its argument by value and rewrites it in place, so "set_as_app_menu" becomes
// "set-as-app-menu". Every other character passes through untouched.
std::string hyphenated(std::string command) {
  for (char& c : command) c = c == '_' ? '-' : c;
  return command;
}

// Manifests iterates by key, so "__app-acl__" comes first because '_' sorts before every lowercase
// letter.
TEST(PermissionManifestsTest, ThirteenManifestsInByteOrder) {
  Manifests manifests = build_permission_manifests();
  Names names;
  for (const auto& [name, manifest] : manifests) {
    // The key each manifest is stored under must equal the name the manifest carries itself.
    EXPECT_EQ(name, manifest.name);
    names.push_back(name);
  }
  // Thirteen keys: the app's own manifest, the core bundle, nine core: facilities, then shell and
  // updater.
  EXPECT_EQ(names, (Names{"__app-acl__", "core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                          "core:resources", "core:tray", "core:webview", "core:window", "shell", "updater"}));
}

TEST(PermissionManifestsTest, PermissionCounts) {
  // Each count is twice the manifest's command count in expected_manifests, one allow- and one
  // deny- per command; core:app has 16 commands, so 32.
  const std::map<std::string, std::size_t> counts = {
      {"__app-acl__", 10}, {"core", 0},          {"core:app", 32},  {"core:event", 8},    {"core:image", 10},
      {"core:menu", 44},   {"core:path", 16},    {"core:resources", 2}, {"core:tray", 24}, {"core:webview", 36},
      {"core:window", 158}, {"shell", 10},       {"updater", 8}};
  Manifests manifests = build_permission_manifests();
  std::size_t total = 0;
  for (const auto& [name, manifest] : manifests) {
    SCOPED_TRACE(name);
    // counts.at throws for a name missing from the map, so an unexpected extra manifest also fails
    // the test.
    EXPECT_EQ(manifest.permissions.size(), counts.at(name));
    total += manifest.permissions.size();
  }
  // Sum of the per-manifest counts above: 10+0+32+8+10+44+16+2+24+36+158+10+8 = 358.
  EXPECT_EQ(total, 358u);
}

// Every permission is the allow- or deny- permission of one listed command, nothing else set,
// stored in byte order with every allow- before every deny-.
TEST(PermissionManifestsTest, EveryPermissionFollowsTheRule) {
  Manifests manifests = build_permission_manifests();
  // Walks the reference table rather than the manifests; extra manifests are caught by the count
  // and order tests instead.
  for (const Expected& expected : expected_manifests()) {
    SCOPED_TRACE(expected.name);
    const auto& manifest = manifests.at(expected.name);
    // Facility manifests carry no permission sets besides the default set, and no scope schema.
    EXPECT_TRUE(manifest.sets.empty());
    EXPECT_FALSE(manifest.scope_schema.has_value());

    // The expected order is every allow- identifier, then every deny- identifier, each following
    // the command list. Hyphenating keeps that byte order, because '-' and '_' both sort below the
    // lowercase letters the names differ by.
    Names expected_order, actual_order;
    for (const std::string& command : expected.commands) expected_order.push_back("allow-" + hyphenated(command));
    for (const std::string& command : expected.commands) expected_order.push_back("deny-" + hyphenated(command));
    for (const auto& [key, permission] : manifest.permissions) actual_order.push_back(key);
    EXPECT_EQ(actual_order, expected_order);

    for (const std::string& command : expected.commands) {
      SCOPED_TRACE(command);
      // at() throws when the identifier is missing, so an absent permission fails the test instead
      // of being skipped.
      const auto& allow = manifest.permissions.at("allow-" + hyphenated(command));
      const auto& deny = manifest.permissions.at("deny-" + hyphenated(command));
      // Each permission names exactly its own underscore command, never the hyphenated identifier.
      EXPECT_EQ(allow.allowed_commands, Names{command});
      EXPECT_TRUE(allow.denied_commands.empty());
      EXPECT_TRUE(deny.allowed_commands.empty());
      EXPECT_EQ(deny.denied_commands, Names{command});
      for (const auto* permission : {&allow, &deny}) {
        // Generated permissions carry version 0 and none of the optional description, scope or
        // platform fields.
        EXPECT_EQ(permission->version, 0u);
        EXPECT_FALSE(permission->description.has_value());
        EXPECT_FALSE(permission->allowed_scope.has_value());
        EXPECT_FALSE(permission->denied_scope.has_value());
        EXPECT_FALSE(permission->platforms.has_value());
      }
    }
  }
}

// Members are compared in sequence, so a default set holding the right identifiers in another
// order still fails.
TEST(PermissionManifestsTest, DefaultSetsKeepTheirMemberOrder) {
  Manifests manifests = build_permission_manifests();
  for (const Expected& expected : expected_manifests()) {
    SCOPED_TRACE(expected.name);
    const auto& set = manifests.at(expected.name).default_set;
    // ASSERT ends the test on a mismatch. Without it, a set present where the table expects none
    // would reach the dereference of an empty default_members.
    ASSERT_EQ(set.has_value(), expected.default_members.has_value());
    // Only __app-acl__ has no default set in the table.
    if (!set) continue;
    // Every default set is named "default", the identifier later passed to expand_permission_set.
    EXPECT_EQ(set->identifier, "default");
    EXPECT_EQ(set->description, "");
    EXPECT_EQ(set->members, *expected.default_members);
  }
}

TEST(PermissionManifestsTest, IdentifierExamples) {
  Manifests manifests = build_permission_manifests();
  struct Case {
    const char* manifest;
    const char* identifier;
    const char* command;
  };
  const Case cases[] = {
      {"core:app", "allow-exit", "exit"},
      {"core:app", "allow-fetch-data-store-identifiers", "fetch_data_store_identifiers"},
      {"core:app", "allow-toolkit-version", "toolkit_version"},
      {"core:event", "allow-emit-to", "emit_to"},
      {"core:menu", "allow-set-as-windows-menu-for-nsapp", "set_as_windows_menu_for_nsapp"},
      {"core:window", "allow-set-visible-on-all-workspaces", "set_visible_on_all_workspaces"},
      {"shell", "allow-stdin-write", "stdin_write"},
      {"updater", "allow-download-and-install", "download_and_install"},
      {"__app-acl__", "allow-choose-export-folder", "choose_export_folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    // allowed_commands must be the single underscore command; for example, allow-emit-to allows
    // emit_to.
    EXPECT_EQ(manifests.at(c.manifest).permissions.at(c.identifier).allowed_commands, Names{c.command});
  }
  // Namesakes in different manifests each allow only their own facility's command.
  for (const char* manifest : {"core:image", "core:menu", "core:tray"}) {
    EXPECT_EQ(manifests.at(manifest).permissions.at("allow-new").allowed_commands, Names{"new"});
  }
}

// Expanding a default set yields its commands in member order, allowed only.
TEST(PermissionManifestsTest, DefaultSetsExpandToTheirCommands) {
  // Each case lists commands in default-set member order, not byte order: updater's set puts
  // install before download_and_install.
  Manifests manifests = build_permission_manifests();
  struct Case {
    const char* manifest;
    Names commands;
  };
  const Case cases[] = {
      {"updater", {"check", "download", "install", "download_and_install"}},
      {"shell", {"open"}},
      {"core:resources", {"close"}},
      {"core:webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
      {"core:path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest);
    auto expanded = fw::acl::expand_permission_set(manifests, c.manifest, "default");
    // expand_permission_set returns an expected-like result, and its error text is streamed into
    // the failure message.
    ASSERT_TRUE(expanded.has_value()) << expanded.error();
    Names commands;
    // Each resolved entry points at a permission inside manifests. Default sets hold only allow-
    // permissions, so denied_commands stays empty.
    for (const auto& resolved : *expanded) {
      EXPECT_TRUE(resolved.permission->denied_commands.empty());
      for (const auto& command : resolved.permission->allowed_commands) commands.push_back(command);
    }
    // Commands are concatenated across resolved entries, so this one comparison checks both member
    // order and the one-command-per-permission rule.
    EXPECT_EQ(commands, c.commands);
  }

  // "core" bundles the nine facilities' default sets: 92 allowing permissions, none outside them.
  auto core = fw::acl::expand_permission_set(manifests, "core", "default");
  ASSERT_TRUE(core.has_value()) << core.error();
  // 92 is the sum of the nine facilities' default-set sizes: 8 path, 4 event, 28 window, 4
  // webview, 8 app, 5 image, 1 resources, 22 menu, 12 tray.
  EXPECT_EQ(core->size(), 92u);
  for (const auto& resolved : *core) {
    EXPECT_TRUE(resolved.permission->identifier.starts_with("allow-"));
    // allow-exit and allow-start-dragging exist in core:app and core:window but are not members of
    // their default sets, so core must not reach them.
    EXPECT_NE(resolved.permission->identifier, "allow-exit");
    EXPECT_NE(resolved.permission->identifier, "allow-start-dragging");
  }
  EXPECT_FALSE(manifests.at("__app-acl__").default_set.has_value());
  // With no default set, expanding __app-acl__ fails rather than yielding an empty list.
  EXPECT_FALSE(fw::acl::expand_permission_set(manifests, "__app-acl__", "default").has_value());
}

}  // namespace
}  // namespace brivel::config
