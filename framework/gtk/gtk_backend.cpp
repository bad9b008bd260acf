#include "framework/gtk/gtk_backend.hpp"

#include <glib-unix.h>

#include "framework/base/fatal.hpp"
#include "framework/base/paths.hpp"
#include "framework/gtk/asset_scheme.hpp"
#include "framework/gtk/gtk_window.hpp"

namespace fw::gtk {
namespace {

// The web view's own storage (cookies, local storage, caches) lives in a subfolder of the
// application's directories, apart from the files the application itself keeps there.
WebKitWebContext* make_web_context(const std::string& identifier) {
  std::string data_dir, cache_dir;
  if (auto data = paths::app_data_dir(identifier)) data_dir = (*data / "webview").string();
  const char* cache_home = g_get_user_cache_dir();
  if (cache_home && *cache_home) cache_dir = (std::filesystem::path(cache_home) / identifier / "webview").string();
  WebKitWebsiteDataManager* data_manager = WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.empty() ? nullptr : data_dir.c_str(),
                   "base-cache-directory", cache_dir.empty() ? nullptr : cache_dir.c_str(), nullptr));
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  return web_context;
}

GtkMessageType message_type(MessageLevel level) {
  switch (level) {
    case MessageLevel::Error:
      return GTK_MESSAGE_ERROR;
    case MessageLevel::Warning:
      return GTK_MESSAGE_WARNING;
    case MessageLevel::Info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

// What the "response" handler of an open message box needs; freed with the handler.
struct OpenMessageBox {
  GtkBackend* backend;
  MessageBoxSpec spec;
  MessageBoxDone done;
  bool answered = false;
};

// A GObject must not be finalised inside its own signal emission: drop the last reference
// from the loop instead.
void unref_later(gpointer object) {
  g_idle_add(
      +[](gpointer data) -> gboolean {
        g_object_unref(data);
        return G_SOURCE_REMOVE;
      },
      object);
}

}  // namespace

GtkBackend::GtkBackend() : main_thread_(std::this_thread::get_id()) {}

GtkBackend::~GtkBackend() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    if (dispatch_source_) g_source_remove(dispatch_source_);
    dispatch_source_ = 0;
    if (ahead_source_) g_source_remove(ahead_source_);
    ahead_source_ = 0;
  }
  if (web_context_) g_object_unref(web_context_);
  if (private_context_) g_object_unref(private_context_);
}

Status GtkBackend::init(const Context& context, BackendCallbacks callbacks) {
  main_thread_ = std::this_thread::get_id();
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail("failed to initialise GTK: cannot open the display");
  }
  context_ = &context;
  callbacks_ = std::move(callbacks);
  g_set_prgname(context.config.identifier.c_str());
  g_set_application_name(context.config.product_name.c_str());
  web_context_ = make_web_context(context.config.identifier);
  register_asset_scheme(web_context_, context);
  return {};
}

void GtkBackend::run(std::function<void()> on_ready) {
  main_thread_ = std::this_thread::get_id();
  watch_termination_signals();
  {
    // First of all, even ahead of an exit asked for before the loop ran.
    std::lock_guard lock(mutex_);
    ahead_.push_front(std::move(on_ready));
    if (!ahead_source_) ahead_source_ = g_idle_add_full(G_PRIORITY_HIGH, dispatch_ahead, this, nullptr);
  }
  gtk_main();
  unwatch_termination_signals();
  std::lock_guard lock(mutex_);
  ended_ = true;
}

void GtkBackend::watch_termination_signals() {
  // Our own handler, not GLib's: GLib keeps one flag per signal, so two deliveries before the
  // loop looks would be reported once. The handler only notes each delivery; the callback
  // runs here on the main thread, where anything may be done. No signal is blocked.
  auto watch = TerminationSignalWatch::start();
  if (!watch) fatal("cannot watch the termination signals: " + watch.error());
  signal_watch_ = std::move(*watch);
  signal_source_ = g_unix_fd_add(
      signal_watch_->fd(), G_IO_IN,
      +[](gint, GIOCondition, gpointer data) -> gboolean {
        auto* backend = static_cast<GtkBackend*>(data);
        // Straight to the core, not through deliver(): a dialog that holds the queue must
        // not hold the end of the session too. One report per delivery.
        const auto& report = backend->callbacks_.termination_signal;
        for (int signal : backend->signal_watch_->take()) {
          if (report) fatal_on_exception("termination signal", [&] { report(signal); });
        }
        return G_SOURCE_CONTINUE;
      },
      this);
}

void GtkBackend::unwatch_termination_signals() {
  if (signal_source_) g_source_remove(signal_source_);
  signal_source_ = 0;
  signal_watch_.reset();
}

void GtkBackend::quit() {
  std::deque<std::function<void()>> dropped, dropped_ahead;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    dropped.swap(tasks_);
    dropped_ahead.swap(ahead_);
    if (dispatch_source_) g_source_remove(dispatch_source_);
    dispatch_source_ = 0;
    if (ahead_source_) g_source_remove(ahead_source_);
    ahead_source_ = 0;
  }
  gtk_main_quit();
  // `dropped` goes here, outside the lock: a task's captures may post on destruction.
}

Status GtkBackend::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (ended_) return fail(kLoopEndedError);
  tasks_.push_back(std::move(task));
  schedule_locked();
  return {};
}

Status GtkBackend::post_ahead(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (ended_) return fail(kLoopEndedError);
  ahead_.push_back(std::move(task));
  // Above the default priority of the queue's own source, and blind to modal_depth_.
  if (!ahead_source_) ahead_source_ = g_idle_add_full(G_PRIORITY_HIGH, dispatch_ahead, this, nullptr);
  return {};
}

gboolean GtkBackend::dispatch_ahead(gpointer self) {
  auto* backend = static_cast<GtkBackend*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(backend->mutex_);
    backend->ahead_source_ = 0;
    batch.swap(backend->ahead_);
  }
  // Those posted meanwhile get a source of their own.
  for (auto& task : batch) {
    {
      std::lock_guard lock(backend->mutex_);
      if (backend->ended_) break;
    }
    fatal_on_exception("main-thread task", task);
  }
  return G_SOURCE_REMOVE;
}

void GtkBackend::schedule_locked() {
  if (dispatch_source_ || ended_ || modal_depth_ > 0 || tasks_.empty()) return;
  // An idle source at default priority wakes the main context from any thread, and lets
  // input and redraws interleave with a long queue.
  dispatch_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, dispatch, this, nullptr);
}

gboolean GtkBackend::dispatch(gpointer self) {
  auto* backend = static_cast<GtkBackend*>(self);
  std::size_t budget;
  {
    std::lock_guard lock(backend->mutex_);
    backend->dispatch_source_ = 0;
    budget = backend->tasks_.size();
  }
  // The tasks queued when this turn began; later ones wait for the next turn.
  for (; budget > 0; --budget) {
    std::function<void()> task;
    {
      std::lock_guard lock(backend->mutex_);
      if (backend->ended_ || backend->modal_depth_ > 0 || backend->tasks_.empty()) break;
      task = std::move(backend->tasks_.front());
      backend->tasks_.pop_front();
    }
    fatal_on_exception("main-thread task", task);
  }
  std::lock_guard lock(backend->mutex_);
  backend->schedule_locked();
  return G_SOURCE_REMOVE;
}

bool GtkBackend::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void GtkBackend::deliver(std::function<void()> event) {
  // One queue with the posted tasks: a page call that the outgoing page made before a
  // navigation must reach the core before the new page's load does, or the call would act on
  // the new page's behalf.
  std::lock_guard lock(mutex_);
  if (ended_) return;
  tasks_.push_back(std::move(event));
  schedule_locked();
}

void GtkBackend::resume_tasks() {
  std::lock_guard lock(mutex_);
  schedule_locked();
}

Result<std::shared_ptr<WebviewWindow>> GtkBackend::create_window(const WindowConfig& config, const Menu* menu) {
  WebKitWebContext* web_context = web_context_;
  if (config.incognito) {
    // Incognito windows share one context whose storage lives in memory only.
    if (!private_context_) {
      WebKitWebsiteDataManager* memory_only = webkit_website_data_manager_new_ephemeral();
      private_context_ = webkit_web_context_new_with_website_data_manager(memory_only);
      g_object_unref(memory_only);
      register_asset_scheme(private_context_, *context_);
    }
    web_context = private_context_;
  }
  auto window = std::make_shared<GtkWebviewWindow>(*this, config);
  if (Status created = window->create(web_context, *context_, menu); !created) return fail(created.error());
  windows_[config.label] = window;
  return std::shared_ptr<WebviewWindow>(window);
}

void GtkBackend::destroy_windows() {
  auto windows = std::move(windows_);
  for (auto& [label, window] : windows) window->destroy_now();
}

void GtkBackend::on_message_box_response(GtkDialog* box, gint response, gpointer data) {
  auto* open = static_cast<OpenMessageBox*>(data);
  // Escape or the title bar answer DELETE_EVENT, and GTK may answer again as it
  // destroys the box: only the first answer counts.
  if (open->answered) return;
  open->answered = true;
  MessageBoxAnswer answer;
  if (response == GTK_RESPONSE_OK) {
    answer = {MessageBoxAnswer::Role::Ok, open->spec.ok_label};
  } else if (response == GTK_RESPONSE_CANCEL) {
    answer = {MessageBoxAnswer::Role::Cancel, open->spec.cancel_label};
  }
  GtkBackend* backend = open->backend;
  MessageBoxDone done = std::move(open->done);
  gtk_widget_destroy(GTK_WIDGET(box));
  {
    std::lock_guard lock(backend->mutex_);
    --backend->modal_depth_;
  }
  // The answer runs before anything the box held: when it ends the loop, they never run.
  fatal_on_exception("message box answer", [&] { done(std::move(answer)); });
  backend->resume_tasks();
}

void GtkBackend::message_box(const MessageBoxSpec& spec, MessageBoxDone done) {
  // The first paragraph is the box's heading, the rest its explanation.
  std::string primary = spec.message, secondary;
  if (auto split = spec.message.find("\n\n"); split != std::string::npos) {
    primary = spec.message.substr(0, split);
    secondary = spec.message.substr(split + 2);
  }
  // Modal without a parent: GTK grabs input for the box across the whole application.
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, message_type(spec.level), GTK_BUTTONS_NONE, "%s", primary.c_str());
  if (!secondary.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_add_button(GTK_DIALOG(dialog), spec.ok_label.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_add_button(GTK_DIALOG(dialog), spec.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(on_message_box_response),
      new OpenMessageBox{this, spec, std::move(done)},
      [](gpointer data, GClosure*) { delete static_cast<OpenMessageBox*>(data); }, GConnectFlags(0));
  {
    std::lock_guard lock(mutex_);
    ++modal_depth_;
  }
  gtk_window_present(GTK_WINDOW(dialog));
}

void GtkBackend::pick_folder(const FolderPickerSpec& spec, FolderPickerDone done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(spec.title.c_str(), nullptr,
                                                              GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  if (spec.start_dir) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), spec.start_dir->c_str());
  // Not modal: the windows behind stay usable and other pickers may open meanwhile.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), FALSE);
  struct OpenPicker {
    GtkBackend* backend;
    FolderPickerDone done;
  };
  g_signal_connect_data(
      chooser, "response",
      G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        auto* open = static_cast<OpenPicker*>(data);
        if (!open->done) return;
        std::optional<std::filesystem::path> chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
          if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = std::filesystem::path(path);
            g_free(path);
          }
        }
        open->backend->deliver([done = std::move(open->done), chosen = std::move(chosen)] { done(chosen); });
        open->done = nullptr;
        unref_later(dialog);
      }),
      new OpenPicker{this, std::move(done)}, [](gpointer data, GClosure*) { delete static_cast<OpenPicker*>(data); },
      GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace fw::gtk
