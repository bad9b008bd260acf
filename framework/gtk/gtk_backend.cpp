#include "framework/gtk/gtk_backend.hpp"

#include "framework/base/diagnostics.hpp"
#include "framework/base/paths.hpp"
#include "framework/gtk/asset_scheme.hpp"
#include "framework/gtk/gtk_window.hpp"

namespace fw::gtk {
namespace {

struct PostedTask {
  std::function<void()> run;
};

gboolean run_posted(gpointer data) {
  auto* task = static_cast<PostedTask*>(data);
  try {
    task->run();
  } catch (const std::exception& e) {
    diagnostics::line(std::string("main-thread task failed: ") + e.what());
  }
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<PostedTask*>(data); }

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

}  // namespace

GtkBackend::GtkBackend() : main_thread_(std::this_thread::get_id()) {}

GtkBackend::~GtkBackend() {
  if (web_context_) g_object_unref(web_context_);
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
  (void)post(std::move(on_ready));
  gtk_main();
  loop_ended_ = true;
}

void GtkBackend::quit() {
  loop_ended_ = true;
  gtk_main_quit();
}

Status GtkBackend::post(std::function<void()> task) {
  if (loop_ended_) return fail("failed to send message to the event loop: it has ended");
  // An idle source per task: thread-safe, ordered, and never run inside this call.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new PostedTask{std::move(task)}, free_posted);
  return {};
}

bool GtkBackend::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

Result<std::shared_ptr<WebviewWindow>> GtkBackend::create_window(const WindowConfig& config, const Menu* menu) {
  auto window = std::make_shared<GtkWebviewWindow>(*this, config);
  if (Status created = window->create(web_context_, *context_, menu); !created) return fail(created.error());
  windows_[config.label] = window;
  return std::shared_ptr<WebviewWindow>(window);
}

void GtkBackend::destroy_windows() {
  auto windows = std::move(windows_);
  for (auto& [label, window] : windows) window->destroy_now();
}

MessageBoxAnswer GtkBackend::message_box(const MessageBoxSpec& spec) {
  GtkMessageType type = spec.level == MessageLevel::Error     ? GTK_MESSAGE_ERROR
                        : spec.level == MessageLevel::Warning ? GTK_MESSAGE_WARNING
                                                              : GTK_MESSAGE_INFO;
  // The first paragraph is the box's heading, the rest its explanation.
  std::string primary = spec.message, secondary;
  if (auto split = spec.message.find("\n\n"); split != std::string::npos) {
    primary = spec.message.substr(0, split);
    secondary = spec.message.substr(split + 2);
  }
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", primary.c_str());
  if (!secondary.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_add_button(GTK_DIALOG(dialog), spec.ok_label.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_add_button(GTK_DIALOG(dialog), spec.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  g_object_ref_sink(dialog);
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  g_object_unref(dialog);
  MessageBoxAnswer answer;
  if (response == GTK_RESPONSE_OK) {
    answer.role = MessageBoxAnswer::Role::Ok;
    answer.button_text = spec.ok_label;
  } else if (response == GTK_RESPONSE_CANCEL) {
    answer.role = MessageBoxAnswer::Role::Cancel;
    answer.button_text = spec.cancel_label;
  }
  return answer;
}

void GtkBackend::pick_folder(const FolderPickerSpec& spec,
                             std::function<void(std::optional<std::filesystem::path>)> done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(spec.title.c_str(), nullptr,
                                                              GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  if (spec.start_dir) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), spec.start_dir->c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), FALSE);
  auto* callback = new std::function<void(std::optional<std::filesystem::path>)>(std::move(done));
  g_signal_connect_data(
      chooser, "response",
      G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        auto* finish = static_cast<std::function<void(std::optional<std::filesystem::path>)>*>(data);
        std::optional<std::filesystem::path> chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
          if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = std::filesystem::path(path);
            g_free(path);
          }
        }
        (*finish)(std::move(chosen));
        g_object_unref(dialog);
      }),
      callback, [](gpointer data, GClosure*) { delete static_cast<std::function<void(std::optional<std::filesystem::path>)>*>(data); },
      GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace fw::gtk

namespace fw {
std::unique_ptr<Backend> make_default_backend() { return std::make_unique<gtk::GtkBackend>(); }
}  // namespace fw
