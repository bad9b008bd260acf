// The desktop backend on GTK 3 and WebKitGTK. Runs the GTK main loop on the thread that
// calls run(); post() is safe from any thread, everything else is main-thread only.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/core/backend.hpp"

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
  bool on_main_thread() const override;
  Result<std::shared_ptr<WebviewWindow>> create_window(const WindowConfig& config, const Menu* menu) override;
  void destroy_windows() override;
  MessageBoxAnswer message_box(const MessageBoxSpec& spec) override;
  void pick_folder(const FolderPickerSpec& spec,
                   std::function<void(std::optional<std::filesystem::path>)> done) override;

  const BackendCallbacks& callbacks() const { return callbacks_; }
  const Context& context() const { return *context_; }

 private:
  const Context* context_ = nullptr;
  BackendCallbacks callbacks_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::shared_ptr<GtkWebviewWindow>> windows_;
  std::atomic<bool> loop_ended_{false};
  std::thread::id main_thread_;
};

}  // namespace fw::gtk
