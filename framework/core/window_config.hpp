// The settings of a window that the application creates at start, in logical pixels.
#pragma once

#include <optional>
#include <string>

namespace fw {

enum class TitleBarStyle { Visible, Transparent, Overlay };

struct LogicalPosition {
  double x = 0;
  double y = 0;
};

struct WindowConfig {
  std::string label = "main";
  bool create = true;
  // A page of the packaged assets ("index.html") or an absolute URL with a scheme.
  std::string url = "index.html";
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool focusable = true;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool allow_link_preview = true;
  bool general_autofill_enabled = true;
  bool incognito = false;
  bool javascript_disabled = false;
  // Presentation hints that only a macOS title bar honours; kept so the record is complete.
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  bool hidden_title = false;
  std::optional<LogicalPosition> traffic_light_position;
};

}  // namespace fw
