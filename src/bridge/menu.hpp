// The native menu and the forwarding of its picks. Both hooks run on the main thread.
#pragma once

#include <string>
#include <string_view>

#include "framework/core/app_handle.hpp"
#include "framework/core/events.hpp"
#include "framework/core/menu.hpp"

namespace brivel {

// The menu bar of the main window: six submenus (application, File, Edit, View, Window, Help).
fw::Result<fw::Menu> build_menu(fw::AppHandle& app);

// Quit goes through the close guard, help items open their links, every other pick is told to
// the page in "main" as the DOM event "brivel:menu".
void handle_menu_event(fw::AppHandle& app, const fw::MenuEvent& event);

// The script that tells the page of a pick: the id goes in as a JSON string literal.
std::string menu_event_script(std::string_view id);

}  // namespace brivel
