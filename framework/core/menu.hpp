// A native menu described as data; a backend turns it into its toolkit's menu bar.
#pragma once

#include <string>
#include <vector>

namespace fw {

enum class PredefinedMenuItem {
  None, Separator, Copy, Cut, Paste, SelectAll, Undo, Redo, Minimize, Maximize, Fullscreen,
  CloseWindow, Quit, About, Hide, HideOthers, ShowAll, Services,
};

struct MenuItem {
  enum class Kind { Item, Submenu, Predefined };
  Kind kind = Kind::Item;
  std::string id;           // reported in menu events; empty for predefined items and submenus
  std::string text;         // with "&" before the mnemonic letter where there is one
  std::string accelerator;  // e.g. "CmdOrCtrl+Shift+N"; empty for none
  bool enabled = true;
  PredefinedMenuItem predefined = PredefinedMenuItem::None;
  std::vector<MenuItem> children;  // for submenus
};

struct Menu {
  std::vector<MenuItem> items;  // the top-level submenus of the menu bar
};

}  // namespace fw
