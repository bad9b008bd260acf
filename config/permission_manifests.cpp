/*
 * Assembles the shell's compiled-in permission table. Each helper below passes a manifest name,
 * its command names and optional default-set members to make_facility_manifest, which turns every
 * command into an "allow-" and a "deny-" permission. build_permission_manifests then stores each
 * result in a map keyed by manifest name. Default-set members are identifiers those helpers
 * produce, so a renamed command must also be renamed in its default list, or expanding that set
 * fails with an unknown permission. The "core" manifest only bundles other manifests' default
 * sets, so each manifest it names must be added here.
 */
#include "config/permission_manifests.hpp"

#include <string>
#include <utility>
#include <vector>

namespace brivel::config {
namespace {

using fw::acl::make_facility_manifest;
using fw::acl::PermissionManifest;
using Names = std::vector<std::string>;

// The name is copied out first because key and manifest go into one call by move; taking the key
// straight from manifest.name would read from the object that same call moves from.
void add(fw::acl::Manifests& manifests, PermissionManifest manifest) {
  std::string name = manifest.name;
  // insert_or_assign replaces an entry with the same name, so a second manifest with an existing
  // name overwrites the first instead of being dropped.
  manifests.insert_or_assign(std::move(name), std::move(manifest));
}

// The application's own commands, keyed by bare name. std::nullopt gives it no default set, so
// expanding set "default" of "__app-acl__" fails, and each command must be granted by its own
// identifier, such as "allow-choose-export-folder".
PermissionManifest app_acl() {
  return make_facility_manifest(
      "__app-acl__", {"choose_export_folder", "close_after_save", "close_guard_ready", "update_check", "update_restart"},
      std::nullopt);
}

// No commands, so no permissions: its default set only refers to other manifests' default sets.
// Expansion splits each member at its last colon, so "core:path:default" gives manifest
// "core:path" and set "default". "shell" and "updater" are not among them.
PermissionManifest core() {
  return make_facility_manifest("core", {},
                                Names{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"});
}

// `toolkit_version` reports the framework's own version.
PermissionManifest core_app() {
  // The default set allows 8 of the 16 commands. "exit", "app_hide", "set_app_theme" and five
  // others still get allow-/deny- permissions, but the default set grants none of them.
  return make_facility_manifest(
      "core:app",
      {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "fetch_data_store_identifiers",
       "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
       "set_dock_visibility", "supports_multiple_windows", "toolkit_version", "version"},
      Names{"allow-version", "allow-name", "allow-toolkit-version", "allow-identifier", "allow-bundle-type",
            "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"});
}

PermissionManifest core_event() {
  return make_facility_manifest("core:event", {"emit", "emit_to", "listen", "unlisten"},
                                Names{"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"});
}

PermissionManifest core_image() {
  return make_facility_manifest("core:image", {"from_bytes", "from_path", "new", "rgba", "size"},
                                Names{"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"});
}

// The default set lists an allow- identifier for each of the 22 commands, in an order of its own,
// and expansion keeps that member order.
PermissionManifest core_menu() {
  return make_facility_manifest(
      "core:menu",
      {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
       "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
       "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
       "text"},
      Names{"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
            "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
            "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled",
            "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
            "allow-is-checked", "allow-set-checked", "allow-set-icon"});
}

PermissionManifest core_path() {
  return make_facility_manifest(
      "core:path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
      Names{"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
            "allow-extname", "allow-basename", "allow-is-absolute"});
}

PermissionManifest core_resources() {
  return make_facility_manifest("core:resources", {"close"}, Names{"allow-close"});
}

PermissionManifest core_tray() {
  return make_facility_manifest(
      "core:tray",
      {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
       "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
      Names{"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
            "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
            "allow-set-icon-as-template", "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"});
}

// Only four of the 18 commands are in the default set: three queries and the devtools toggle.
// Creating, closing, moving or showing webviews needs its own allow- permission.
PermissionManifest core_webview() {
  return make_facility_manifest(
      "core:webview",
      {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
       "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
       "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
       "webview_hide", "webview_position", "webview_show", "webview_size"},
      Names{"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
            "allow-internal-toggle-devtools"});
}

// The default set holds 28 identifiers: the state and monitor queries plus
// "allow-internal-toggle-maximize". Setters and actions such as "close", "show" or "set_title" are
// left out.
PermissionManifest core_window() {
  return make_facility_manifest(
      "core:window",
      {"activity_name",
       "available_monitors",
       "center",
       "close",
       "create",
       "current_monitor",
       "cursor_position",
       "destroy",
       "get_all_windows",
       "hide",
       "inner_position",
       "inner_size",
       "internal_toggle_maximize",
       "is_always_on_top",
       "is_closable",
       "is_decorated",
       "is_enabled",
       "is_focused",
       "is_fullscreen",
       "is_maximizable",
       "is_maximized",
       "is_minimizable",
       "is_minimized",
       "is_resizable",
       "is_visible",
       "maximize",
       "minimize",
       "monitor_from_point",
       "outer_position",
       "outer_size",
       "primary_monitor",
       "request_user_attention",
       "scale_factor",
       "scene_identifier",
       "set_always_on_bottom",
       "set_always_on_top",
       "set_background_color",
       "set_badge_count",
       "set_badge_label",
       "set_closable",
       "set_content_protected",
       "set_cursor_grab",
       "set_cursor_icon",
       "set_cursor_position",
       "set_cursor_visible",
       "set_decorations",
       "set_effects",
       "set_enabled",
       "set_focus",
       "set_focusable",
       "set_fullscreen",
       "set_fullscreen_on_monitor",
       "set_icon",
       "set_ignore_cursor_events",
       "set_max_size",
       "set_maximizable",
       "set_min_size",
       "set_minimizable",
       "set_overlay_icon",
       "set_position",
       "set_progress_bar",
       "set_resizable",
       "set_shadow",
       "set_simple_fullscreen",
       "set_size",
       "set_size_constraints",
       "set_skip_taskbar",
       "set_theme",
       "set_title",
       "set_title_bar_style",
       "set_visible_on_all_workspaces",
       "show",
       "start_dragging",
       "start_resize_dragging",
       "theme",
       "title",
       "toggle_maximize",
       "unmaximize",
       "unminimize"},
      Names{"allow-get-all-windows",    "allow-scale-factor",     "allow-inner-position",
            "allow-outer-position",     "allow-inner-size",       "allow-outer-size",
            "allow-is-fullscreen",      "allow-is-minimized",     "allow-is-maximized",
            "allow-is-focused",         "allow-is-decorated",     "allow-is-resizable",
            "allow-is-maximizable",     "allow-is-minimizable",   "allow-is-closable",
            "allow-is-visible",         "allow-is-enabled",       "allow-title",
            "allow-current-monitor",    "allow-primary-monitor",  "allow-monitor-from-point",
            "allow-available-monitors", "allow-cursor-position",  "allow-theme",
            "allow-is-always-on-top",   "allow-activity-name",    "allow-scene-identifier",
            "allow-internal-toggle-maximize"});
}

// The default set grants only "open". "execute", "spawn", "kill" and "stdin_write" have
// permissions but must be named, for example "allow-execute".
PermissionManifest shell() {
  return make_facility_manifest("shell", {"execute", "kill", "open", "spawn", "stdin_write"}, Names{"allow-open"});
}

// The default set allows all four update commands.
PermissionManifest updater() {
  return make_facility_manifest("updater", {"check", "download", "download_and_install", "install"},
                                Names{"allow-check", "allow-download", "allow-install", "allow-download-and-install"});
}

}  // namespace

// The 13 names are distinct, so no add replaces another. The map orders them by name, with
// "__app-acl__" first because '_' sorts before lower-case letters.
fw::acl::Manifests build_permission_manifests() {
  fw::acl::Manifests manifests;
  add(manifests, app_acl());
  add(manifests, core());
  add(manifests, core_app());
  add(manifests, core_event());
  add(manifests, core_image());
  add(manifests, core_menu());
  add(manifests, core_path());
  add(manifests, core_resources());
  add(manifests, core_tray());
  add(manifests, core_webview());
  add(manifests, core_window());
  add(manifests, shell());
  add(manifests, updater());
  return manifests;
}

}  // namespace brivel::config
