// The settings of a window that the application creates at start, in logical pixels.
//
// What each field does in the GTK backend on Linux, in one place:
//
//   field                       effect
//   label, create               the core: the window's name, and whether it is made at start
//   url                         the first page (assets::window_start_url)
//   title, width, height        the window's title and default size
//   min_*, max_*                geometry hints; an absent bound is no bound
//   x, y, center                the position (both x and y, or centred by the window system)
//   resizable, closable         gtk_window_set_resizable, gtk_window_set_deletable
//   maximizable                 toggle_maximize does nothing when false. X11 offers no way to
//                               take only the maximise button off a window.
//   minimizable                 no effect: X11 offers no way to forbid minimising a window.
//   focus, focusable            focus to the page when shown; gtk_window_set_accept_focus
//   visible                     shown at creation or not
//   decorations                 gtk_window_set_decorated
//   shadow                      no effect: the window manager draws the shadow of a
//                               decorated window, and an undecorated GTK 3 window has none.
//   fullscreen, maximized       gtk_window_fullscreen, gtk_window_maximize
//   transparent                 an RGBA visual and a clear web view background (needs a
//                               compositing screen; opaque without one)
//   always_on_top/_bottom       gtk_window_set_keep_above / _below
//   visible_on_all_workspaces   gtk_window_stick
//   content_protected           no effect: X11 and Wayland offer no capture protection.
//   skip_taskbar                gtk_window_set_skip_taskbar_hint
//   drag_drop_enabled           no effect: it switches a native file-drop handler that takes
//                               drops from the page, and the framework has no such handler;
//                               pages keep HTML drag and drop either way.
//   zoom_hotkeys_enabled        Ctrl with +, - and 0 zoom the page (WebKitGTK has no zoom keys
//                               of its own)
//   allow_link_preview          no effect: link previews are a macOS and iOS feature.
//   general_autofill_enabled    no effect: WebKitGTK has no general form autofill to switch.
//   incognito                   a web context whose storage lives in memory only
//   javascript_disabled         webkit_settings_set_enable_javascript
//   title_bar_style, hidden_title, traffic_light_position
//                               no effect: presentation of a macOS title bar.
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
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  bool hidden_title = false;
  std::optional<LogicalPosition> traffic_light_position;
};

}  // namespace fw
