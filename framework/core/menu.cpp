/*
 * The factories set only the fields each kind of item uses. shown_items filters a menu,
 * recursively, down to what one platform can show.
 */
#include "framework/core/menu.hpp"

namespace fw {

MenuItem MenuItem::item(std::string id, std::string text, std::string accelerator) {
  MenuItem made;
  made.kind = Kind::Item;
  made.id = std::move(id);
  made.text = std::move(text);
  made.accelerator = std::move(accelerator);
  return made;
}

MenuItem MenuItem::submenu(std::string text, std::vector<MenuItem> children) {
  MenuItem made;
  made.kind = Kind::Submenu;
  made.text = std::move(text);
  made.children = std::move(children);
  return made;
}

MenuItem MenuItem::predefined_item(PredefinedMenuItem which) {
  MenuItem made;
  made.kind = Kind::Predefined;
  made.predefined = which;
  return made;
}

MenuItem MenuItem::about_item(AboutMetadata metadata) {
  MenuItem made = predefined_item(PredefinedMenuItem::About);
  made.about = std::move(metadata);
  return made;
}

std::vector<MenuItem> shown_items(const std::vector<MenuItem>& items,
                                  const std::function<bool(PredefinedMenuItem)>& supported) {
  auto is_separator = [](const MenuItem& item) {
    return item.kind == MenuItem::Kind::Predefined && item.predefined == PredefinedMenuItem::Separator;
  };
  std::vector<MenuItem> shown;
  for (const MenuItem& item : items) {
    // Example: [Sep, Copy(unsupported), Sep, A, Sep, Sep, B, Sep] gives [A, Sep, B]. Both leading
    // separators are dropped while nothing is shown yet, and the doubled separator is dropped. The
    // last separator is kept here and popped after the loop.
    if (is_separator(item)) {
      // Only between two shown items: never first, never after another separator.
      if (!shown.empty() && !is_separator(shown.back())) shown.push_back(item);
      continue;
    }
    // An unsupported predefined item (About included) is skipped before it is pushed, so the next
    // separator is checked against the last item actually shown.
    if (item.kind == MenuItem::Kind::Predefined && !supported(item.predefined)) continue;
    MenuItem copy = item;
    // Children are filtered by the same rules. A submenu whose children all drop out is still
    // kept, with no children.
    if (item.kind == MenuItem::Kind::Submenu) copy.children = shown_items(item.children, supported);
    shown.push_back(std::move(copy));
  }
  // At most one separator can end the list, because the loop never lets two touch.
  if (!shown.empty() && is_separator(shown.back())) shown.pop_back();
  return shown;
}

}  // namespace fw
