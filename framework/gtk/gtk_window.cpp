/*
 * Builds and runs the native side of one webview window: create assembles a GTK toplevel around a
 * WebKit view, optionally under a menu bar, wires the IPC bridge and the GTK and WebKit signals,
 * and starts the first load. The signal handlers are static and receive the object as raw user
 * data. Handlers and the public methods share state: alive_ gates every posted task, document_ and
 * url_ follow committed loads, and last_press_ feeds window dragging. Calls from other threads
 * become tasks posted to the backend, each holding a shared pointer so the object outlives the
 * queue. Close requests from the button, the page or close() all pass through request_close, which
 * lets the core refuse before destroy_now runs.
 */
#include "framework/gtk/gtk_window.hpp"

#include "framework/assets/ico.hpp"
#include "framework/assets/page_url.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "framework/gtk/gtk_menu.hpp"
#include "framework/gtk/ipc_bridge.hpp"
#include "framework/gtk/page_probe.hpp"

namespace fw::gtk {
namespace {

// Expects tightly packed 8-bit RGBA pixels with alpha, so each row is width*4 bytes; a
// 16-pixel-wide icon has a 64-byte stride. The pixbuf keeps its own reference to the bytes, so
// dropping ours here leaves the pixbuf as their owner.
GdkPixbuf* pixbuf_from_rgba(const assets::RgbaImage& image) {
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                                static_cast<int>(image.height), static_cast<int>(image.width) * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// The zoom keys of a browser: Ctrl with plus (or equals), minus, or zero. Returns whether the
// key was one of them.
bool apply_zoom_key(WebKitWebView* view, const GdkEventKey* key) {
  // Only with Ctrl held; plain plus, minus and zero keys go on to the page.
  if ((key->state & GDK_CONTROL_MASK) == 0) return false;
  // Steps of a tenth, clamped at both ends: from 4.95, plus gives min(5.0, 5.05) = 5.0; from 0.35,
  // minus gives max(0.3, 0.25) = 0.3.
  constexpr double kStep = 0.1, kMin = 0.3, kMax = 5.0;
  double level = webkit_web_view_get_zoom_level(view);
  switch (key->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      level = std::min(kMax, level + kStep);
      break;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      level = std::max(kMin, level - kStep);
      break;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      // Ctrl+0 returns to the unscaled page, whatever the current level.
      level = 1.0;
      break;
    default:
      return false;
  }
  // Returning true lets the key handler stop the event here, so the page never sees a zoom key
  // that was handled.
  webkit_web_view_set_zoom_level(view, level);
  return true;
}

}  // namespace

// Only stores the config; no native object exists until create runs on the main thread.
GtkWebviewWindow::GtkWebviewWindow(GtkBackend& backend, WindowConfig config)
    : backend_(backend), config_(std::move(config)) {}

GtkWebviewWindow::~GtkWebviewWindow() = default;

Status GtkWebviewWindow::create(WebKitWebContext* web_context, const Context& context, const Menu* menu) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, config_.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(config_.width), static_cast<int>(config_.height));
  GdkGeometry geometry{};
  int hints = 0;
  // A minimum is set if either side has one; the other side then gets 0, which sets no limit.
  if (config_.min_width || config_.min_height) {
    geometry.min_width = static_cast<int>(config_.min_width.value_or(0));
    geometry.min_height = static_cast<int>(config_.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  // The same for the maximum, but a missing side gets G_MAXINT16 (32767): max_width 800 alone
  // yields an 800 x 32767 limit.
  if (config_.max_width || config_.max_height) {
    geometry.max_width = static_cast<int>(config_.max_width.value_or(G_MAXINT16));
    geometry.max_height = static_cast<int>(config_.max_height.value_or(G_MAXINT16));
    hints |= GDK_HINT_MAX_SIZE;
  }
  // With no limits in the config, no geometry hints are set at all.
  if (hints) gtk_window_set_geometry_hints(window, nullptr, &geometry, GdkWindowHints(hints));
  // Centering wins over an explicit position, and a position is used only when both x and y are
  // given.
  if (config_.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  } else if (config_.x && config_.y) {
    gtk_window_move(window, static_cast<int>(*config_.x), static_cast<int>(*config_.y));
  }
  gtk_window_set_resizable(window, config_.resizable);
  gtk_window_set_decorated(window, config_.decorations);
  gtk_window_set_deletable(window, config_.closable);
  gtk_window_set_keep_above(window, config_.always_on_top);
  gtk_window_set_keep_below(window, config_.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, config_.skip_taskbar);
  gtk_window_set_accept_focus(window, config_.focusable);
  if (config_.visible_on_all_workspaces) gtk_window_stick(window);
  if (config_.transparent) {
    // Without a compositing screen there is no alpha channel, and the window stays opaque.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
      gtk_widget_set_visual(window_, rgba);
      gtk_widget_set_app_paintable(window_, TRUE);
    }
  }
  // gtk_window_set_icon keeps its own reference, so ours is released right away.
  if (context.default_window_icon) {
    GdkPixbuf* icon = pixbuf_from_rgba(*context.default_window_icon);
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkBackend* backend = &backend_;
  // The callback holds the backend by pointer and the window only weakly, so the handler kept by
  // the content manager does not keep the window alive.
  install_ipc_bridge(content, context.config.page_api_name, config_.label, [weak = weak_from_this(), backend](IpcMessage message) {
    // WebKit reports a page's calls and the commit of the next document in the order the page
    // made them, so the document shown now is the one that made the call.
    if (auto self = weak.lock()) message.document = self->document_.load();
    // Never run a command inside WebKit's signal handler: dispatch it from the loop.
    auto call = std::make_shared<IpcMessage>(std::move(message));
    // post can refuse the task, as the error text below shows. The reply is then sent here, so the
    // page's promise still settles, with an error.
    Status posted = backend->post([backend, call] {
      if (backend->callbacks().ipc) backend->callbacks().ipc(std::move(*call));
    });
    if (!posted) call->reply(false, "\"the application is exiting\"");
  });
  // The view takes the web context and the content manager at construction and keeps its own
  // reference to the manager, so ours is dropped right after.
  web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                           content, nullptr));
  g_object_unref(content);
  // A transparent window also needs a fully clear page background, or the view paints an opaque
  // one over the RGBA visual.
  if (config_.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(web_view_, &clear);
  }
  WebKitSettings* settings = webkit_web_view_get_settings(web_view_);
  webkit_settings_set_enable_javascript(settings, !config_.javascript_disabled);
  // Developer tools stay off and scripts cannot open windows on their own; only JavaScript itself
  // follows the config.
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  GtkWidget* content_area = GTK_WIDGET(web_view_);
  // A menu with no items gets no bar, and the view then fills the window directly.
  if (menu && !menu->items.empty()) {
    GtkAccelGroup* accelerators = gtk_accel_group_new();
    // The window keeps the accelerator group it is given, so the local reference is dropped once
    // the bar is built.
    gtk_window_add_accel_group(window, accelerators);
    GtkWidget* menu_bar = build_menu_bar(*menu, window, web_view_, accelerators, [backend](const std::string& id) {
      backend->deliver([backend, id] {
        if (backend->callbacks().menu) backend->callbacks().menu(id);
      });
    });
    g_object_unref(accelerators);
    // The bar is packed on top and does not stretch; the view below it takes all remaining space.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), menu_bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), content_area, TRUE, TRUE, 0);
    content_area = box;
  }
  gtk_container_add(GTK_CONTAINER(window_), content_area);

  // Each handler gets the raw object pointer. on_destroy clears window_ and web_view_, so later
  // tasks learn through alive_ that the window is dead.
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(web_view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(web_view_, "close", G_CALLBACK(on_web_view_close), this);
  g_signal_connect(web_view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(web_view_, "button-press-event", G_CALLBACK(on_button_press), this);
  if (config_.zoom_hotkeys_enabled) {
    // The unary plus turns the captureless lambda into a plain function pointer for G_CALLBACK. No
    // user data is needed, since the view arrives as the first argument.
    g_signal_connect(web_view_, "key-press-event",
                     G_CALLBACK(+[](GtkWidget* view, GdkEventKey* key, gpointer) -> gboolean {
                       return apply_zoom_key(WEBKIT_WEB_VIEW(view), key) ? TRUE : FALSE;
                     }),
                     nullptr);
  }
  // Set only after every handler is connected; until then eval, navigate and the others fail with
  // "window not found".
  alive_ = true;

  // Storing the start address first lets url() report it before the first load commits.
  std::string start = assets::window_start_url(config_.url);
  set_url(start);
  webkit_web_view_load_uri(web_view_, start.c_str());
  if (config_.maximized) gtk_window_maximize(window);
  if (config_.fullscreen) gtk_window_fullscreen(window);
  // Focus is taken only for a shown window, and it goes to the view so that keys reach the page.
  if (config_.visible) {
    gtk_widget_show_all(window_);
    if (config_.focus) gtk_widget_grab_focus(GTK_WIDGET(web_view_));
  }
  return {};
}

// The exchange lets only the first call destroy the widget; a repeat call, or one made after the
// window was already destroyed, does nothing.
void GtkWebviewWindow::destroy_now() {
  if (alive_.exchange(false) && window_) gtk_widget_destroy(window_);
}

gboolean GtkWebviewWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkWebviewWindow*>(self);
  // The window stays for now: the request takes its turn in the queue behind what happened
  // before it (a page call that readied the close guard, say), and the core decides then.
  window->backend_.deliver([weak = window->weak_from_this()] {
    if (auto alive = weak.lock()) alive->request_close();
  });
  // Returning TRUE stops GTK's default handling, which would destroy the window at once.
  return TRUE;
}

// After this handler the pointers are null and alive_ is false, so queued tasks skip their work,
// and the core is told that the label is gone.
void GtkWebviewWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<GtkWebviewWindow*>(self);
  window->alive_ = false;
  window->window_ = nullptr;
  window->web_view_ = nullptr;
  const auto& callbacks = window->backend_.callbacks();
  if (callbacks.destroyed) callbacks.destroyed(window->config_.label);
}

void GtkWebviewWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, gpointer self) {
  auto* window = static_cast<GtkWebviewWindow*>(self);
  const char* uri = webkit_web_view_get_uri(view);
  std::string url = uri ? uri : "";
  // A commit marks a new document: its URL becomes url() and document_ moves on, so IPC calls
  // stamped afterwards carry the new count.
  if (load_event == WEBKIT_LOAD_COMMITTED) {
    window->set_url(url);
    window->document_.fetch_add(1);
  }
  // Only start and finish reach the core; a commit or a redirect stops here.
  if (load_event != WEBKIT_LOAD_STARTED && load_event != WEBKIT_LOAD_FINISHED) return;
  PageLoadEvent event{load_event == WEBKIT_LOAD_STARTED ? PageLoadEvent::Stage::Started : PageLoadEvent::Stage::Finished,
                      url};
  GtkBackend* backend = &window->backend_;
  backend->deliver([backend, label = window->config_.label, event = std::move(event)] {
    if (backend->callbacks().page_load) backend->callbacks().page_load(label, event);
  });
  // The page probe, when one is set, runs after each finished load with the same URL the core was
  // given.
  if (load_event == WEBKIT_LOAD_FINISHED && page_probe()) page_probe()(view, window->config_.label, url);
}

void GtkWebviewWindow::on_web_view_close(WebKitWebView*, gpointer self) {
  // A page's window.close() asks like the close button does.
  auto* window = static_cast<GtkWebviewWindow*>(self);
  // The window may be destroyed before the task runs, so it is held weakly and the request is
  // dropped if it is gone.
  window->backend_.deliver([weak = window->weak_from_this()] {
    if (auto alive = weak.lock()) alive->request_close();
  });
}

void GtkWebviewWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
  // Whatever ended it (a crash, the memory limit, a signal to the whole process group), the
  // page is gone and will answer nothing more.
  auto* window = static_cast<GtkWebviewWindow*>(self);
  GtkBackend* backend = &window->backend_;
  // The label is copied into the task, since the window may be destroyed before the task runs.
  backend->deliver([backend, label = window->config_.label] {
    if (backend->callbacks().page_process_gone) backend->callbacks().page_process_gone(label);
  });
}

gboolean GtkWebviewWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* window = static_cast<GtkWebviewWindow*>(self);
  // Only a single press of the primary button is kept; double presses arrive as another event type
  // and leave the stored press unchanged.
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    // start_dragging needs the root coordinates and the timestamp of a real press to begin the
    // move.
    window->last_press_ = {true, static_cast<int>(event->button), static_cast<int>(event->x_root),
                           static_cast<int>(event->y_root), event->time};
  }
  return FALSE;  // the page still gets the press
}

// A close_requested callback that returns true keeps the window; with no callback, or a false
// answer, the window is destroyed at once.
void GtkWebviewWindow::request_close() {
  if (!alive_) return;
  const auto& callbacks = backend_.callbacks();
  if (callbacks.close_requested && callbacks.close_requested(config_.label)) return;
  destroy_now();
}

void GtkWebviewWindow::set_url(std::string url) {
  // url() reads url_ from any thread, so writes take the same lock.
  std::lock_guard lock(url_mutex_);
  url_ = std::move(url);
}

// alive_ is checked here for a quick failure and again inside the task, since the window can be
// destroyed while the task waits. The shared pointer keeps the object itself alive until the task
// has run.
Status GtkWebviewWindow::eval(std::string script) {
  if (!alive_) return fail("window not found");
  auto self = shared_from_this();
  return backend_.post([self, script = std::move(script)] {
    if (!self->alive_) return;
    // No callback is passed, so the script's result and any error are dropped.
    webkit_web_view_evaluate_javascript(self->web_view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

Status GtkWebviewWindow::navigate(std::string url) {
  if (!alive_) return fail("window not found");
  auto self = shared_from_this();
  return backend_.post([self, url = std::move(url)] {
    if (self->alive_) webkit_web_view_load_uri(self->web_view_, url.c_str());
  });
}

Result<std::string> GtkWebviewWindow::url() const {
  std::lock_guard lock(url_mutex_);
  return url_;
}

// Goes through request_close like the close button does, so the core can still keep the window.
Status GtkWebviewWindow::close() {
  if (!alive_) return fail("window not found");
  auto self = shared_from_this();
  return backend_.post([self] { self->request_close(); });
}

Status GtkWebviewWindow::start_dragging() {
  if (!alive_) return fail("window not found");
  auto self = shared_from_this();
  return backend_.post([self] {
    // Without a recorded primary press there is no point to drag from, and the call does nothing.
    if (!self->alive_ || !self->last_press_.valid) return;
    const Press& press = self->last_press_;
    gtk_window_begin_move_drag(GTK_WINDOW(self->window_), press.button, press.root_x, press.root_y, press.time);
  });
}

Status GtkWebviewWindow::toggle_maximize() {
  if (!alive_) return fail("window not found");
  auto self = shared_from_this();
  return backend_.post([self] {
    // A window configured as not maximizable ignores the toggle, including the double click on a
    // drag region.
    if (!self->alive_ || !self->config_.maximizable) return;
    GtkWindow* window = GTK_WINDOW(self->window_);
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
  });
}

}  // namespace fw::gtk
