// The native menu and the forwarding of its picks.
#pragma once

#include "framework/core/app_handle.hpp"
#include "framework/core/events.hpp"
#include "framework/core/menu.hpp"

namespace brivel {

// The menu bar of the main window. Until the menu's items are defined the shell shows none.
fw::Result<fw::Menu> build_menu(fw::AppHandle& app);
void handle_menu_event(fw::AppHandle& app, const fw::MenuEvent& event);

}  // namespace brivel
