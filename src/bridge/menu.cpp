/*
 * Builds the main window's menu bar and routes each pick made in it. build_menu assembles six
 * submenus from custom items, each created with an id, and from the platform's predefined items.
 * handle_menu_event takes a pick's id and either closes "main" for quit, opens the link help_link
 * gives for it, or sends it to the page in "main" through menu_event_script. The ids written in
 * build_menu must match the ones tested here byte for byte, because any id that matches nothing
 * falls through to the page.
 */
#include "src/bridge/menu.hpp"

#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "config/help_links.hpp"
#include "framework/core/context.hpp"
#include "framework/core/webview_window.hpp"
#include "framework/process/open_url.hpp"

namespace brivel {
namespace {

using fw::MenuItem;
using fw::PredefinedMenuItem;

MenuItem predefined(PredefinedMenuItem which) { return MenuItem::predefined_item(which); }

// The link a help item opens, or nothing for any other id.
std::optional<std::string_view> help_link(std::string_view id) {
  // These ids must be the same as the ones given to the Help items in build_menu. "whats-new" gets
  // no link, so it goes to the page instead.
  if (id == "help-site") return config::kWebsiteUrl;
  if (id == "help-terms") return config::kTermsUrl;
  if (id == "help-privacy") return config::kPrivacyUrl;
  if (id == "help-support") return config::kSupportMailUrl;
  return std::nullopt;
}

}  // namespace

fw::Result<fw::Menu> build_menu(fw::AppHandle& app) {
  // Copied once because the name is used three times: as the first submenu's title, as the About
  // box name and in the "Quit " label.
  const std::string name = app.package_info().name;
  fw::AboutMetadata about;
  about.name = name;
  about.version = app.package_info().version.to_string();
  // The bundle settings carry no copyright text, so the About box shows none.

  fw::Menu menu;
  // Each custom item's first argument is the id that handle_menu_event receives later. The third
  // argument, where there is one, is its keyboard shortcut.
  menu.items = {
      MenuItem::submenu(name, {
          MenuItem::about_item(std::move(about)),
          MenuItem::item("check-updates", "Check for Updates\u2026"),
          MenuItem::separator(),
          MenuItem::item("settings", "Settings\u2026", "CmdOrCtrl+,"),
          MenuItem::separator(),
          predefined(PredefinedMenuItem::Services),
          MenuItem::separator(),
          predefined(PredefinedMenuItem::Hide),
          predefined(PredefinedMenuItem::HideOthers),
          predefined(PredefinedMenuItem::ShowAll),
          MenuItem::separator(),
          MenuItem::item("app-quit", "Quit " + name, "CmdOrCtrl+Q"),
      }),
      MenuItem::submenu("File", {
          MenuItem::item("new-board", "New Board", "CmdOrCtrl+N"),
          MenuItem::separator(),
          predefined(PredefinedMenuItem::CloseWindow),
      }),
      MenuItem::submenu("Edit", {
          predefined(PredefinedMenuItem::Undo),
          predefined(PredefinedMenuItem::Redo),
          MenuItem::separator(),
          predefined(PredefinedMenuItem::Cut),
          predefined(PredefinedMenuItem::Copy),
          predefined(PredefinedMenuItem::Paste),
          predefined(PredefinedMenuItem::SelectAll),
      }),
      MenuItem::submenu("View", {
          MenuItem::item("go-boards", "Boards", "CmdOrCtrl+1"),
          MenuItem::item("go-projects", "Projects", "CmdOrCtrl+2"),
          MenuItem::item("go-assets", "Assets", "CmdOrCtrl+3"),
          MenuItem::item("go-stats", "Stats", "CmdOrCtrl+4"),
          MenuItem::separator(),
          predefined(PredefinedMenuItem::Fullscreen),
      }),
      MenuItem::submenu("Window", {
          predefined(PredefinedMenuItem::Minimize),
          predefined(PredefinedMenuItem::Maximize),
          MenuItem::separator(),
          predefined(PredefinedMenuItem::CloseWindow),
      }),
      MenuItem::submenu("Help", {
          MenuItem::item("whats-new", "What\u2019s New"),
          MenuItem::item("help-site", "Brivel Website"),
          MenuItem::item("help-support", "Contact Support"),
          MenuItem::separator(),
          MenuItem::item("help-terms", "Terms"),
          MenuItem::item("help-privacy", "Privacy"),
      }),
  };
  return menu;
}

std::string menu_event_script(std::string_view id) {
  // ASCII-only output escapes U+2028/U+2029 and every control character; an invalid UTF-8
  // byte becomes U+FFFD instead of an exception.
  std::string literal = nlohmann::json(std::string(id)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  // For the id "new-board" this gives window.dispatchEvent(new
  // CustomEvent('brivel:menu',{detail:"new-board"})).
  return "window.dispatchEvent(new CustomEvent('brivel:menu',{detail:" + literal + "}))";
}

void handle_menu_event(fw::AppHandle& app, const fw::MenuEvent& event) {
  const std::string& id = event.id;
  if (id == "app-quit") {
    if (auto main = app.get_webview_window(config::kMainWindowLabel)) {
      // The close button's own request, so the close guard may hold it while the page saves.
      (void)main->close();
    } else {
      // With no "main" window there is no page that could save, so the process exits with code 0
      // at once.
      app.exit(0);
    }
    return;
  }
  if (auto link = help_link(id)) {
    // Nothing is shown when no handler can be started: the menu keeps working.
    (void)fw::process::open_with_default_handler(*link);
    return;
  }
  // Every other id goes to the page, including "check-updates", "settings", "whats-new" and the
  // View items. If "main" is gone, the pick is dropped.
  if (auto main = app.get_webview_window(config::kMainWindowLabel)) {
    (void)main->eval(menu_event_script(id));
  }
}

}  // namespace brivel
