// Turns a menu described as data into a GTK menu bar for one window: the application's own
// items report their ids, the predefined items act on the window and its web view the way
// GTK applications do. Main thread only.
#pragma once

#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/core/menu.hpp"

namespace fw::gtk {

// The predefined items this platform has an equivalent for (Services, Hide, Hide Others and
// Show All have none and are left out).
bool supports_predefined(PredefinedMenuItem item);

// A menu bar for `window`, whose accelerators go into `accelerators`. `on_pick` receives the
// id of each picked item of the application's own. The bar must live inside `window`, which
// holds `web_view`: the predefined items act on both.
GtkWidget* build_menu_bar(const Menu& menu, GtkWindow* window, WebKitWebView* web_view, GtkAccelGroup* accelerators,
                          std::function<void(const std::string&)> on_pick);

}  // namespace fw::gtk
