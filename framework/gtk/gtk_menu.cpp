#include "framework/gtk/gtk_menu.hpp"

#include <algorithm>
#include <cctype>
#include <memory>

namespace fw::gtk {
namespace {

using PickFn = std::function<void(const std::string&)>;

// GTK writes the mnemonic with "_"; a literal "_" is doubled.
std::string gtk_mnemonic(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      out += "__";
    } else if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '&') {
      out += '&';
      ++i;
    } else if (text[i] == '&') {
      out += '_';
    } else {
      out += text[i];
    }
  }
  return out;
}

void append_items(GtkWidget* shell, const std::vector<MenuItem>& items, GtkAccelGroup* accelerators,
                  const std::shared_ptr<PickFn>& on_pick) {
  for (const MenuItem& item : items) {
    GtkWidget* widget = nullptr;
    if (item.kind == MenuItem::Kind::Predefined) {
      // Only the separator has a platform-neutral form; other predefined items are left out
      // where the platform has no equivalent.
      if (item.predefined != PredefinedMenuItem::Separator) continue;
      widget = gtk_separator_menu_item_new();
    } else {
      widget = gtk_menu_item_new_with_mnemonic(gtk_mnemonic(item.text).c_str());
      gtk_widget_set_sensitive(widget, item.enabled);
      if (item.kind == MenuItem::Kind::Submenu) {
        GtkWidget* submenu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(submenu), accelerators);
        append_items(submenu, item.children, accelerators, on_pick);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
      } else {
        auto* id = new std::string(item.id);
        g_object_set_data_full(G_OBJECT(widget), "fw-menu-id", id, [](gpointer p) { delete static_cast<std::string*>(p); });
        auto* pick = new std::shared_ptr<PickFn>(on_pick);
        g_signal_connect_data(
            widget, "activate", G_CALLBACK(+[](GtkMenuItem* menu_item, gpointer data) {
              auto* picked = static_cast<std::shared_ptr<PickFn>*>(data);
              auto* item_id = static_cast<std::string*>(g_object_get_data(G_OBJECT(menu_item), "fw-menu-id"));
              if (item_id) (**picked)(*item_id);
            }),
            pick, [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<PickFn>*>(p); }, GConnectFlags(0));
        if (!item.accelerator.empty()) {
          guint key = 0;
          GdkModifierType mods = GdkModifierType(0);
          gtk_accelerator_parse(gtk_accelerator(item.accelerator).c_str(), &key, &mods);
          if (key != 0) gtk_widget_add_accelerator(widget, "activate", accelerators, key, mods, GTK_ACCEL_VISIBLE);
        }
      }
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), widget);
  }
}

}  // namespace

std::string gtk_accelerator(std::string_view accelerator) {
  std::string out;
  size_t start = 0;
  while (start <= accelerator.size()) {
    size_t plus = accelerator.find('+', start);
    // A trailing "+" key ("Ctrl++") is the plus key itself.
    if (plus == start && plus + 1 == accelerator.size()) plus = std::string_view::npos;
    std::string part(accelerator.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    std::string lower = part;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (plus == std::string_view::npos) {
      out += part.size() == 1 ? lower : (part == "+" ? std::string("plus") : part);
      break;
    }
    if (lower == "cmdorctrl" || lower == "commandorcontrol" || lower == "ctrl" || lower == "control" || lower == "cmd" ||
        lower == "command") {
      out += "<Primary>";
    } else if (lower == "shift") {
      out += "<Shift>";
    } else if (lower == "alt" || lower == "option") {
      out += "<Alt>";
    } else if (lower == "super" || lower == "meta") {
      out += "<Super>";
    }
    start = plus + 1;
  }
  return out;
}

GtkWidget* build_menu_bar(const Menu& menu, GtkAccelGroup* accelerators, std::function<void(const std::string&)> on_pick) {
  GtkWidget* bar = gtk_menu_bar_new();
  append_items(bar, menu.items, accelerators, std::make_shared<PickFn>(std::move(on_pick)));
  return bar;
}

}  // namespace fw::gtk
