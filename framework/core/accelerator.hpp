// Keyboard accelerators of menu items, parsed from their text form ("CmdOrCtrl+Shift+N").
// Pure; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fw {

struct Accelerator {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  // The key, by its X keysym name: "n", "1", "comma", "F5", "Return", "Page_Up", ...
  std::string key;

  bool operator==(const Accelerator&) const = default;
};

// Modifiers first, the one key last, joined by "+"; names are case-insensitive.
// "CmdOrCtrl"/"CommandOrControl"/"Ctrl"/"Control" mean Ctrl here; "Cmd"/"Command"/"Super"/
// "Meta" mean Super; "Alt"/"Option"; "Shift". Keys: a letter, a digit, a punctuation mark,
// F1-F24 and the named keys (Enter, Escape, Space, Tab, Backspace, Delete, Insert, Home, End,
// PageUp, PageDown, Up, Down, Left, Right, Plus, ...). Nothing when the text is not of this
// form: the item is then shown without an accelerator.
std::optional<Accelerator> parse_accelerator(std::string_view text);

}  // namespace fw
