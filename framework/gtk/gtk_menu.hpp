// Turns a menu described as data into a GTK menu bar. Main thread only.
#pragma once

#include <functional>
#include <string>

#include <gtk/gtk.h>

#include "framework/core/menu.hpp"

namespace fw::gtk {

// "CmdOrCtrl+Shift+N" -> "<Primary><Shift>n" (the form gtk_accelerator_parse reads).
std::string gtk_accelerator(std::string_view accelerator);

GtkWidget* build_menu_bar(const Menu& menu, GtkAccelGroup* accelerators,
                          std::function<void(const std::string&)> on_pick);

}  // namespace fw::gtk
