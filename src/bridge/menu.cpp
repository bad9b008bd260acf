#include "src/bridge/menu.hpp"

namespace brivel {

fw::Result<fw::Menu> build_menu(fw::AppHandle&) { return fw::Menu{}; }

void handle_menu_event(fw::AppHandle&, const fw::MenuEvent&) {}

}  // namespace brivel
