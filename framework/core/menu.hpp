// A native menu described as data; a backend turns it into its toolkit's menu bar. Plain
// values: safe to copy and read from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fw {

enum class PredefinedMenuItem {
  None, Separator, Copy, Cut, Paste, SelectAll, Undo, Redo, Minimize, Maximize, Fullscreen,
  CloseWindow, Quit, About, Hide, HideOthers, ShowAll, Services,
};

// What the About item shows; an absent field is not shown.
struct AboutMetadata {
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::string> copyright;
};

struct MenuItem {
  enum class Kind { Item, Submenu, Predefined };
  Kind kind = Kind::Item;
  std::string id;           // reported in menu events; empty for predefined items and submenus
  std::string text;         // with "&" before the mnemonic letter where there is one
  std::string accelerator;  // e.g. "CmdOrCtrl+Shift+N"; empty for none
  bool enabled = true;
  PredefinedMenuItem predefined = PredefinedMenuItem::None;
  std::optional<AboutMetadata> about;  // for the predefined About item
  std::vector<MenuItem> children;      // for submenus

  static MenuItem item(std::string id, std::string text, std::string accelerator = {});
  static MenuItem submenu(std::string text, std::vector<MenuItem> children);
  static MenuItem predefined_item(PredefinedMenuItem which);
  static MenuItem separator() { return predefined_item(PredefinedMenuItem::Separator); }
  static MenuItem about_item(AboutMetadata metadata);
};

struct Menu {
  std::vector<MenuItem> items;  // the top-level submenus of the menu bar
};

// The items a platform can show: predefined items it has no equivalent for are left out, and
// the separators around them collapse so that no two separators touch and none stands first
// or last in a menu. Applies to every submenu.
std::vector<MenuItem> shown_items(const std::vector<MenuItem>& items,
                                  const std::function<bool(PredefinedMenuItem)>& supported);

}  // namespace fw
