/*
 * Builds a GTK menu bar for one window from the framework's menu description. append_items walks
 * the items recursively: submenus become GtkMenus sharing the accelerator group, and plain items
 * report their id through the pick callback. Predefined items map to GTK or WebKit actions through
 * predefined_action. Every activate handler holds a reference to one shared target, which holds
 * the window, its web view and the callback.
 */
#include "framework/gtk/gtk_menu.hpp"

#include <memory>

#include "framework/core/accelerator.hpp"

namespace fw::gtk {
namespace {

using PickFn = std::function<void(const std::string&)>;

// What the items of one menu bar act on. Shared by every item's signal handler; the bar lives
// inside the window, so the pointers outlive every handler call.
struct MenuTarget {
  GtkWindow* window;
  WebKitWebView* web_view;
  PickFn on_pick;
};
using Target = std::shared_ptr<MenuTarget>;

// GTK writes the mnemonic with "_"; a literal "_" is doubled.
std::string gtk_mnemonic(std::string_view text) {
  // Turns the framework's '&' marker into GTK's '_'. For example, "Save && &Quit_x" becomes "Save
  // & _Quit__x": "&&" is a literal ampersand, a lone "&" marks the next letter, and each "_" is
  // doubled.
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

void add_accelerator(GtkWidget* widget, GtkAccelGroup* accelerators, const Accelerator& accelerator) {
  // A key name GDK does not know gives VoidSymbol or 0, and the item is then left without an
  // accelerator.
  guint key = gdk_keyval_from_name(accelerator.key.c_str());
  if (key == GDK_KEY_VoidSymbol || key == 0) return;
  int mods = 0;
  if (accelerator.ctrl) mods |= GDK_CONTROL_MASK;
  if (accelerator.shift) mods |= GDK_SHIFT_MASK;
  if (accelerator.alt) mods |= GDK_MOD1_MASK;
  if (accelerator.super) mods |= GDK_SUPER_MASK;
  gtk_widget_add_accelerator(widget, "activate", accelerators, key, GdkModifierType(mods), GTK_ACCEL_VISIBLE);
}

// Connects `action` to the item's activation; the handler keeps the target alive.
template <class Action>
void on_activate(GtkWidget* widget, const Target& target, Action action) {
  // The heap-allocated Handler is the signal's user data; its destroy notify deletes it when the
  // connection goes, releasing that handler's reference to the target.
  struct Handler {
    Target target;
    Action action;
  };
  g_signal_connect_data(
      widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
        auto* handler = static_cast<Handler*>(data);
        handler->action(*handler->target);
      }),
      new Handler{target, std::move(action)}, [](gpointer data, GClosure*) { delete static_cast<Handler*>(data); },
      GConnectFlags(0));
}

void show_about(MenuTarget& target, const AboutMetadata& about) {
  GtkWidget* dialog = gtk_about_dialog_new();
  GtkAboutDialog* box = GTK_ABOUT_DIALOG(dialog);
  if (about.name) gtk_about_dialog_set_program_name(box, about.name->c_str());
  if (about.version) gtk_about_dialog_set_version(box, about.version->c_str());
  if (about.copyright) gtk_about_dialog_set_copyright(box, about.copyright->c_str());
  // The window's own icon, rather than the "missing image" the dialog shows without a logo.
  if (GdkPixbuf* icon = gtk_window_get_icon(target.window)) gtk_about_dialog_set_logo(box, icon);
  // Transient for the menu's window, destroyed with it and destroyed on any response, so neither
  // closing the dialog nor closing the window leaves it behind.
  gtk_window_set_transient_for(GTK_WINDOW(dialog), target.window);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

void edit(MenuTarget& target, const char* command) {
  webkit_web_view_execute_editing_command(target.web_view, command);
}

// One predefined action: its GTK mnemonic label, an optional accelerator, and a captureless
// function run on the menu's target.
struct Predefined {
  const char* label;
  const char* accelerator;  // gtk_accelerator_parse form, or null
  void (*act)(MenuTarget&);
};

// Labels and accelerators as GTK applications usually give them.
std::optional<Predefined> predefined_action(PredefinedMenuItem item) {
  switch (item) {
    case PredefinedMenuItem::Undo:
      return Predefined{"_Undo", "<Primary>z", [](MenuTarget& t) { edit(t, WEBKIT_EDITING_COMMAND_UNDO); }};
    case PredefinedMenuItem::Redo:
      return Predefined{"_Redo", "<Primary><Shift>z", [](MenuTarget& t) { edit(t, WEBKIT_EDITING_COMMAND_REDO); }};
    case PredefinedMenuItem::Cut:
      return Predefined{"Cu_t", "<Primary>x", [](MenuTarget& t) { edit(t, WEBKIT_EDITING_COMMAND_CUT); }};
    case PredefinedMenuItem::Copy:
      return Predefined{"_Copy", "<Primary>c", [](MenuTarget& t) { edit(t, WEBKIT_EDITING_COMMAND_COPY); }};
    case PredefinedMenuItem::Paste:
      return Predefined{"_Paste", "<Primary>v", [](MenuTarget& t) { edit(t, WEBKIT_EDITING_COMMAND_PASTE); }};
    case PredefinedMenuItem::SelectAll:
      return Predefined{"Select _All", "<Primary>a", [](MenuTarget& t) { edit(t, WEBKIT_EDITING_COMMAND_SELECT_ALL); }};
    case PredefinedMenuItem::Fullscreen:
      // Toggles according to the window's current GDK state; with no realised GDK window, the item
      // always enters full screen.
      return Predefined{"_Full Screen", "F11", [](MenuTarget& t) {
                          GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(t.window));
                          if (native && (gdk_window_get_state(native) & GDK_WINDOW_STATE_FULLSCREEN)) {
                            gtk_window_unfullscreen(t.window);
                          } else {
                            gtk_window_fullscreen(t.window);
                          }
                        }};
    case PredefinedMenuItem::Minimize:
      return Predefined{"Mi_nimize", nullptr, [](MenuTarget& t) { gtk_window_iconify(t.window); }};
    case PredefinedMenuItem::Maximize:
      return Predefined{"Ma_ximize", nullptr, [](MenuTarget& t) {
                          if (gtk_window_is_maximized(t.window)) {
                            gtk_window_unmaximize(t.window);
                          } else {
                            gtk_window_maximize(t.window);
                          }
                        }};
    case PredefinedMenuItem::CloseWindow:
      // The window manager's close request: the window's delete handlers decide, so a close
      // that the application holds stays held.
      return Predefined{"_Close Window", "<Primary>w", [](MenuTarget& t) { gtk_window_close(t.window); }};
    // Separator, About and every item not listed above have no action here; predefined_widget
    // handles the first two before calling this.
    default:
      return std::nullopt;
  }
}

GtkWidget* predefined_widget(const MenuItem& item, GtkAccelGroup* accelerators, const Target& target) {
  if (item.predefined == PredefinedMenuItem::Separator) return gtk_separator_menu_item_new();
  if (item.predefined == PredefinedMenuItem::About) {
    // An About item with no name, or an empty one, is labelled "_About". A given name goes through
    // gtk_mnemonic, so it follows the same marker rules as other labels.
    std::string name = item.about && item.about->name ? *item.about->name : "";
    GtkWidget* widget = gtk_menu_item_new_with_mnemonic(name.empty() ? "_About" : ("_About " + gtk_mnemonic(name)).c_str());
    // The metadata is copied into the handler, with defaults when absent, so the dialog never
    // reads the menu description later.
    on_activate(widget, target, [about = item.about.value_or(AboutMetadata{})](MenuTarget& t) { show_about(t, about); });
    return widget;
  }
  auto action = predefined_action(item.predefined);
  // Null for a predefined item with no GTK action; append_items skips such items instead of
  // appending them.
  if (!action) return nullptr;
  GtkWidget* widget = gtk_menu_item_new_with_mnemonic(action->label);
  if (action->accelerator) {
    guint key = 0;
    GdkModifierType mods = GdkModifierType(0);
    // If gtk_accelerator_parse rejects one of the fixed strings above, key stays 0 and the item is
    // shown without an accelerator.
    gtk_accelerator_parse(action->accelerator, &key, &mods);
    if (key != 0) gtk_widget_add_accelerator(widget, "activate", accelerators, key, mods, GTK_ACCEL_VISIBLE);
  }
  on_activate(widget, target, [act = action->act](MenuTarget& t) { act(t); });
  return widget;
}

void append_items(GtkWidget* shell, const std::vector<MenuItem>& items, GtkAccelGroup* accelerators,
                  const Target& target) {
  for (const MenuItem& item : items) {
    GtkWidget* widget = nullptr;
    if (item.kind == MenuItem::Kind::Predefined) {
      widget = predefined_widget(item, accelerators, target);
      if (!widget) continue;
    } else {
      widget = gtk_menu_item_new_with_mnemonic(gtk_mnemonic(item.text).c_str());
      gtk_widget_set_sensitive(widget, item.enabled);
      if (item.kind == MenuItem::Kind::Submenu) {
        GtkWidget* submenu = gtk_menu_new();
        // Submenus share the window's accelerator group, so shortcuts of nested items fire from
        // the window.
        gtk_menu_set_accel_group(GTK_MENU(submenu), accelerators);
        append_items(submenu, item.children, accelerators, target);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
      } else {
        on_activate(widget, target, [id = item.id](MenuTarget& t) { t.on_pick(id); });
        // An accelerator that cannot be parsed leaves the item without one.
        if (auto accelerator = parse_accelerator(item.accelerator); accelerator && !item.accelerator.empty()) {
          add_accelerator(widget, accelerators, *accelerator);
        }
      }
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), widget);
  }
}

}  // namespace

bool supports_predefined(PredefinedMenuItem item) {
  // Separator and About are built directly by predefined_widget; any other item is supported
  // exactly when predefined_action maps it.
  return item == PredefinedMenuItem::Separator || item == PredefinedMenuItem::About || predefined_action(item).has_value();
}

GtkWidget* build_menu_bar(const Menu& menu, GtkWindow* window, WebKitWebView* web_view, GtkAccelGroup* accelerators,
                          std::function<void(const std::string&)> on_pick) {
  GtkWidget* bar = gtk_menu_bar_new();
  // One target for the whole bar: every item's handler holds a shared reference to it, so it is
  // freed once the last connection goes.
  auto target = std::make_shared<MenuTarget>(MenuTarget{window, web_view, std::move(on_pick)});
  // The items first go through shown_items, with supports_predefined as the test.
  append_items(bar, shown_items(menu.items, supports_predefined), accelerators, target);
  return bar;
}

}  // namespace fw::gtk
