// The desktop backend on GTK 3 and WebKitGTK: the GTK main loop, GTK windows holding web
// views, and GTK dialogs. post() is safe from any thread; everything else is main-thread only.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/core/backend.hpp"
#include "framework/core/termination_signal_watch.hpp"

namespace fw::gtk {

class GtkWebviewWindow;

class GtkBackend final : public Backend {
 public:
  GtkBackend();
  ~GtkBackend() override;

  Status init(const Context& context, BackendCallbacks callbacks) override;
  void run(std::function<void()> on_ready) override;
  void quit() override;
  Status post(std::function<void()> task) override;
  Status post_ahead(std::function<void()> task) override;
  bool on_main_thread() const override;
  Result<std::shared_ptr<WebviewWindow>> create_window(const WindowConfig& config, const Menu* menu) override;
  void destroy_windows() override;
  void message_box(const MessageBoxSpec& spec, MessageBoxDone done) override;
  void pick_folder(const FolderPickerSpec& spec, FolderPickerDone done) override;

  // Main thread: queues an event of a window (a menu pick, a page load, a close request) behind
  // the posted tasks, page calls among them, so that the core sees everything in the order it
  // happened, and everything waits alike while an application-modal dialog is open. Never runs
  // the event inside the call: the toolkit's signal handlers must not reach the core directly.
  void deliver(std::function<void()> event);

  const BackendCallbacks& callbacks() const { return callbacks_; }
  const Context& context() const { return *context_; }

 private:
  static gboolean dispatch(gpointer self);
  static gboolean dispatch_ahead(gpointer self);
  static void on_message_box_response(GtkDialog* box, gint response, gpointer data);
  // With mutex_ held: makes sure the loop will run the queued tasks, unless they are held.
  void schedule_locked();
  // Main thread: a modal dialog has been answered; the tasks it held may run again.
  void resume_tasks();
  // Main thread: makes the loop the handler of the termination signals, and lets go again.
  void watch_termination_signals();
  void unwatch_termination_signals();

  const Context* context_ = nullptr;
  BackendCallbacks callbacks_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitWebContext* private_context_ = nullptr;  // for incognito windows, made on first use
  std::map<std::string, std::shared_ptr<GtkWebviewWindow>> windows_;
  std::thread::id main_thread_;
  std::unique_ptr<TerminationSignalWatch> signal_watch_;  // main thread only
  guint signal_source_ = 0;                               // main thread only

  // The posted tasks, run in order by one idle source on the main context at a time.
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  guint dispatch_source_ = 0;
  // Tasks that no dialog holds (post_ahead), run by a source of their own.
  std::deque<std::function<void()>> ahead_;
  guint ahead_source_ = 0;
  int modal_depth_ = 0;
  bool ended_ = false;
};

}  // namespace fw::gtk
