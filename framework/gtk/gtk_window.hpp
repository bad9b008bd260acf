// A GTK window holding one WebKit web view. The WebviewWindow methods are safe from any
// thread (they post to the main thread); everything else is main-thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/core/backend.hpp"

namespace fw::gtk {

class GtkBackend;

class GtkWebviewWindow final : public WebviewWindow, public std::enable_shared_from_this<GtkWebviewWindow> {
 public:
  GtkWebviewWindow(GtkBackend& backend, WindowConfig config);
  ~GtkWebviewWindow() override;

  // Main thread: creates the native window and starts loading its page.
  Status create(WebKitWebContext* web_context, const Context& context, const Menu* menu);
  // Main thread: destroys the native window without asking anybody.
  void destroy_now();
  // Main thread: the GTK window, or null once it is destroyed.
  GtkWidget* native_window() const { return window_; }
  // Main thread: the web view, or null once the window is destroyed.
  WebKitWebView* web_view() const { return web_view_; }

  const std::string& label() const override { return config_.label; }
  Status eval(std::string script) override;
  Status navigate(std::string url) override;
  Result<std::string> url() const override;
  std::uint64_t document() const override { return document_.load(); }
  Status close() override;
  Status start_dragging() override;
  Status toggle_maximize() override;

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_web_view_close(WebKitWebView*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
  // Main thread: a close request as the close button makes it.
  void request_close();
  void set_url(std::string url);

  GtkBackend& backend_;
  WindowConfig config_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  mutable std::mutex url_mutex_;
  std::string url_;
  // Counts the documents committed in the web view. Read and bumped in WebKit's signals, in
  // the order WebKit reports a page's calls and its loads.
  std::atomic<std::uint64_t> document_{0};
  std::atomic<bool> alive_{false};
  // The last primary-button press on the page, which a window drag starts from.
  struct Press {
    bool valid = false;
    int button = 0;
    int root_x = 0;
    int root_y = 0;
    guint32 time = 0;
  } last_press_;
};

}  // namespace fw::gtk
