// One set of cases, run against every backend, so that what callers can tell about a backend
// is the same on all of them: the order and refusal of posted tasks, windows that refuse work
// once closed, window actions that are posted, close requests, page loads and the document
// each page call comes from, a page process that ends, modal dialogs that hold the loop,
// termination signals (each delivery) and tasks posted ahead that they do not hold, one queue
// for page calls, page loads and menu picks, menus, and exceptions that leave a posted task.
// The GTK backend runs on a private X display (the suite is started through
// scripts/with-xvfb.sh).
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/gtk/gtk_backend.hpp"
#include "framework/gtk/gtk_window.hpp"
#include "framework/headless/headless_backend.hpp"

namespace fw {
namespace {

// ---- The backends under test ----------------------------------------------------------------

struct HeadlessTraits {
  static std::unique_ptr<Backend> make() {
    auto backend = std::make_unique<headless::HeadlessBackend>();
    backend->simulate_page_loads();
    backend->hold_message_boxes();
    backend->hold_folder_pickers();
    return backend;
  }
  // The user asks the window to close from its title bar.
  static void user_close(Backend& backend, WebviewWindow& window) {
    static_cast<headless::HeadlessBackend&>(backend).fire_close_requested(window.label());
  }
  // The user answers the open message box, later, from outside the application's tasks.
  static void answer_message_box(Backend& backend, MessageBoxAnswer::Role role) {
    MessageBoxAnswer answer{role, role == MessageBoxAnswer::Role::Ok ? "Yes" : ""};
    ASSERT_TRUE(static_cast<headless::HeadlessBackend&>(backend).answer_message_box(answer));
  }
  // The user closes the folder picker with this title: choosing the folder it opened at, or
  // cancelling.
  static void close_folder_picker(Backend& backend, const std::string& title, bool choose) {
    auto& headless = static_cast<headless::HeadlessBackend&>(backend);
    auto pickers = headless.folder_pickers();
    for (std::size_t i = 0; i < pickers.size(); ++i) {
      if (pickers[i].title != title) continue;
      ASSERT_TRUE(headless.answer_folder_picker(i, choose ? pickers[i].start_dir : std::nullopt));
      return;
    }
    FAIL() << "no picker " << title;
  }
  static void send_termination_signal(Backend& backend, int signal) {
    static_cast<headless::HeadlessBackend&>(backend).fire_termination_signal(signal);
  }
  // The process that runs the window's page ends.
  static void end_page_process(Backend& backend, WebviewWindow& window) {
    static_cast<headless::HeadlessBackend&>(backend).fire_page_process_gone(window.label());
  }
  // The page in `window` calls `command`, and then `url` starts loading in the window, before
  // the loop has had a turn to hand the call over.
  static void page_call_then_navigate(Backend& backend, WebviewWindow& window, const std::string& command,
                                      const std::string& url) {
    auto& headless = static_cast<headless::HeadlessBackend&>(backend);
    (void)headless.fire_ipc(window.label(), R"({"cmd":")" + command + R"(","args":{}})", *window.url(), true);
    ASSERT_TRUE(window.navigate(url));
  }
  // The user clicks the menu item that `path` names (submenu texts, then the item's text).
  static void click_menu_item(Backend& backend, WebviewWindow&, const std::vector<std::string>& path) {
    ASSERT_TRUE(static_cast<headless::HeadlessBackend&>(backend).click_menu_item(path));
  }
};

struct GtkTraits {
  static std::unique_ptr<Backend> make() { return std::make_unique<gtk::GtkBackend>(); }
  static void user_close(Backend&, WebviewWindow& window) {
    GtkWidget* native = static_cast<gtk::GtkWebviewWindow&>(window).native_window();
    ASSERT_NE(native, nullptr);
    GdkWindow* surface = gtk_widget_get_window(native);
    ASSERT_NE(surface, nullptr);
    // The delete event that a window manager's close produces, handled now as GTK handles an
    // event from the display (gtk_window_close would send it from an idle callback, later).
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(surface));
    event->any.send_event = TRUE;
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  static void answer_message_box(Backend&, MessageBoxAnswer::Role role) {
    gint response = role == MessageBoxAnswer::Role::Ok       ? GTK_RESPONSE_OK
                    : role == MessageBoxAnswer::Role::Cancel ? GTK_RESPONSE_CANCEL
                                                             : GTK_RESPONSE_DELETE_EVENT;
    // A plain GLib source, not a posted task: the box holds those.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          gint chosen = GPOINTER_TO_INT(data);
          GList* toplevels = gtk_window_list_toplevels();
          for (GList* item = toplevels; item; item = item->next) {
            if (GTK_IS_MESSAGE_DIALOG(item->data)) {
              gtk_dialog_response(GTK_DIALOG(item->data), chosen);
              break;
            }
          }
          g_list_free(toplevels);
          return G_SOURCE_REMOVE;
        },
        GINT_TO_POINTER(response), nullptr);
  }
  static void close_folder_picker(Backend&, const std::string& title, bool choose) {
    struct Close {
      std::string title;
      bool choose;
    };
    // Without a portal the picker is GTK's own chooser dialog, a toplevel of this process.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          auto* close = static_cast<Close*>(data);
          GList* toplevels = gtk_window_list_toplevels();
          bool found = false;
          for (GList* item = toplevels; item; item = item->next) {
            if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_window_get_title(GTK_WINDOW(item->data)) == close->title &&
                gtk_widget_get_visible(GTK_WIDGET(item->data))) {
              gtk_dialog_response(GTK_DIALOG(item->data), close->choose ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
              found = true;
              break;
            }
          }
          g_list_free(toplevels);
          EXPECT_TRUE(found) << "no picker " << close->title;
          return G_SOURCE_REMOVE;
        },
        new Close{title, choose}, +[](gpointer data) { delete static_cast<Close*>(data); });
  }
  // A real signal to this process, as `kill` sends it.
  static void send_termination_signal(Backend&, int signal) { ASSERT_EQ(::kill(::getpid(), signal), 0); }
  static void end_page_process(Backend&, WebviewWindow& window) {
    WebKitWebView* view = static_cast<gtk::GtkWebviewWindow&>(window).web_view();
    ASSERT_NE(view, nullptr);
    webkit_web_view_terminate_web_process(view);
  }
  static void page_call_then_navigate(Backend& backend, WebviewWindow& window, const std::string& command,
                                      const std::string& url) {
    WebKitWebView* view = static_cast<gtk::GtkWebviewWindow&>(window).web_view();
    ASSERT_NE(view, nullptr);
    struct Navigation {
      Backend* backend;
      WebKitWebView* view;
      std::string url;
    };
    // When the call reaches the window host, the loop is busy with a task posted just before:
    // that task starts the navigation and runs the loop until WebKit reports the new load's
    // start. The call waits in the queue meanwhile, as when WebKit hands a call and a load's
    // start over while the loop has other work. A hook sees the signal's emission begin, before
    // the window host's handler takes the call over.
    guint signal = g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
    g_signal_add_emission_hook(
        signal, g_quark_from_static_string("fw_ipc"),
        +[](GSignalInvocationHint*, guint, const GValue*, gpointer data) -> gboolean {
          auto navigation = *static_cast<Navigation*>(data);
          EXPECT_TRUE(navigation.backend->post([navigation] { navigate_until_started(navigation.view, navigation.url); }));
          return FALSE;  // once
        },
        new Navigation{&backend, view, url}, +[](gpointer data) { delete static_cast<Navigation*>(data); });
    ASSERT_TRUE(window.eval("window.conformance.invoke('" + command + "', {})"));
  }
  // Loads `url` in `view` and runs the loop until WebKit reports that the load started.
  static void navigate_until_started(WebKitWebView* view, const std::string& url) {
    bool started = false;
    gulong handler = g_signal_connect(view, "load-changed",
                                      G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                        if (event == WEBKIT_LOAD_STARTED) *static_cast<bool*>(data) = true;
                                      }),
                                      &started);
    webkit_web_view_load_uri(view, url.c_str());
    // Wakes the loop now and then, so that the deadline is seen even when nothing happens.
    guint tick = g_timeout_add(100, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const gint64 deadline = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
    while (!started && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    g_signal_handler_disconnect(view, handler);
    EXPECT_TRUE(started) << "the load of " << url << " never started";
  }
  static void click_menu_item(Backend&, WebviewWindow& window, const std::vector<std::string>& path) {
    GtkWidget* item = find_menu_item(window, path);
    ASSERT_NE(item, nullptr);
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
  }

  // The window's menu bar, or null.
  static GtkWidget* menu_bar(WebviewWindow& window) {
    GtkWidget* native = static_cast<gtk::GtkWebviewWindow&>(window).native_window();
    if (!native) return nullptr;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(native));
    if (!child || !GTK_IS_CONTAINER(child)) return nullptr;
    GtkWidget* bar = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* it = children; it; it = it->next) {
      if (GTK_IS_MENU_BAR(it->data)) bar = GTK_WIDGET(it->data);
    }
    g_list_free(children);
    return bar;
  }
  // The text GTK shows for a menu item: its label without the mnemonic's underscore.
  static std::string shown_label(GtkWidget* item) {
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
    return label && GTK_IS_LABEL(label) ? gtk_label_get_text(GTK_LABEL(label)) : "";
  }
  static GtkWidget* find_menu_item(WebviewWindow& window, const std::vector<std::string>& path) {
    GtkWidget* shell = menu_bar(window);
    GtkWidget* found = nullptr;
    for (const std::string& text : path) {
      if (!shell) return nullptr;
      found = nullptr;
      GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
      for (GList* it = children; it; it = it->next) {
        if (GTK_IS_MENU_ITEM(it->data) && shown_label(GTK_WIDGET(it->data)) == text) found = GTK_WIDGET(it->data);
      }
      g_list_free(children);
      if (!found) return nullptr;
      shell = gtk_menu_item_get_submenu(GTK_MENU_ITEM(found));
    }
    return found;
  }
};

// ---- The harness ------------------------------------------------------------------------------

// A backend with recording callbacks, run on the test's thread. Everything but the
// constructor runs on the loop.
template <class Traits>
class BackendConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    // The web views keep their storage under the user's directories: keep it out of $HOME.
    static const std::filesystem::path home = [] {
      auto dir = std::filesystem::temp_directory_path() / ("backend-conformance-" + std::to_string(::getpid()));
      std::filesystem::create_directories(dir);
      return dir;
    }();
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    context_.config.identifier = "app.test.conformance";
    context_.config.product_name = "Conformance";
    context_.config.page_api_name = "conformance";
    backend_ = Traits::make();
    BackendCallbacks callbacks;
    callbacks.close_requested = [this](const std::string& label) {
      note("close-requested " + label);
      return keep_open_;
    };
    callbacks.destroyed = [this](const std::string& label) { note("destroyed " + label); };
    callbacks.page_process_gone = [this](const std::string& label) { note("page-gone " + label); };
    callbacks.termination_signal = [this](int signal) { note("signal " + std::to_string(signal)); };
    callbacks.page_load = [this](const std::string& label, const PageLoadEvent& event) {
      note(std::string(event.stage == PageLoadEvent::Stage::Started ? "started " : "finished ") + label + " " +
           event.url);
    };
    callbacks.ipc = [this](IpcMessage call) {
      call.reply(true, "null");
      call_documents_.push_back(call.document);
      note("call " + call.window_label + " " + call.payload);
    };
    callbacks.menu = [this](const std::string& id) { note("menu " + id); };
    ASSERT_TRUE(backend_->init(context_, std::move(callbacks)));
  }

  // Runs the loop until a step quits it.
  void run(std::function<void()> on_ready) { backend_->run(std::move(on_ready)); }

  // Records an event, then lets a waiting step go on if it was waiting for this.
  void note(std::string event) {
    events_.push_back(std::move(event));
    if (waiting_ && waiting_->first()) {
      auto then = std::move(waiting_->second);
      waiting_.reset();
      then();
    }
  }
  // Runs `then` once `ready` holds: now, or when an event makes it hold.
  void when(std::function<bool()> ready, std::function<void()> then) {
    if (ready()) {
      then();
      return;
    }
    waiting_.emplace(std::move(ready), std::move(then));
  }
  bool seen(const std::string& event) const { return std::find(events_.begin(), events_.end(), event) != events_.end(); }

  std::shared_ptr<WebviewWindow> open_window(const std::string& label, std::string url = "index.html",
                                             const Menu* menu = nullptr) {
    WindowConfig config;
    config.label = label;
    config.url = std::move(url);
    config.width = 320;
    config.height = 240;
    auto window = backend_->create_window(config, menu);
    EXPECT_TRUE(window.has_value()) << (window ? "" : window.error());
    return window ? *window : nullptr;
  }

  void end() {
    backend_->destroy_windows();
    backend_->quit();
  }

  Context context_;
  std::unique_ptr<Backend> backend_;
  std::vector<std::string> events_;
  std::optional<std::pair<std::function<bool()>, std::function<void()>>> waiting_;
  bool keep_open_ = false;
  std::vector<std::uint64_t> call_documents_;  // the document each page call came from
};

using Backends = ::testing::Types<HeadlessTraits, GtkTraits>;

class BackendNames {
 public:
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, GtkTraits> ? "Gtk" : "Headless";
  }
};

TYPED_TEST_SUITE(BackendConformance, Backends, BackendNames);

// ---- Posting ----------------------------------------------------------------------------------

TYPED_TEST(BackendConformance, PostedTasksRunInOrderAndNeverInsideThePost) {
  constexpr int kPerPoster = 200;
  std::vector<std::pair<int, int>> ran;  // (poster, sequence), main thread only
  bool inside_post = false;
  bool ran_inside_post = false;
  std::vector<std::thread> posters;
  this->run([&] {
    EXPECT_TRUE(this->backend_->on_main_thread());
    // Two other threads and the main thread post at once; each poster's order must hold.
    for (int poster = 1; poster <= 2; ++poster) {
      posters.emplace_back([&, poster] {
        EXPECT_FALSE(this->backend_->on_main_thread());
        for (int i = 0; i < kPerPoster; ++i) {
          EXPECT_TRUE(this->backend_->post([&, poster, i] { ran.emplace_back(poster, i); }));
        }
      });
    }
    for (int i = 0; i < kPerPoster; ++i) {
      inside_post = true;
      EXPECT_TRUE(this->backend_->post([&, i] {
        ran_inside_post |= inside_post;
        ran.emplace_back(0, i);
      }));
      inside_post = false;
    }
    for (auto& poster : posters) poster.join();
    // Every task above was queued before this one.
    EXPECT_TRUE(this->backend_->post([&] { this->backend_->quit(); }));
  });
  EXPECT_FALSE(ran_inside_post);
  ASSERT_EQ(ran.size(), 3u * kPerPoster);
  int next[3] = {0, 0, 0};
  for (auto [poster, sequence] : ran) EXPECT_EQ(sequence, next[poster]++) << "poster " << poster;
}

TYPED_TEST(BackendConformance, PostingAfterQuitIsRefusedAndQueuedTasksAreDropped) {
  bool dropped_ran = false;
  this->run([&] {
    EXPECT_TRUE(this->backend_->post([&] { dropped_ran = true; }));
    this->backend_->quit();
    Status refused = this->backend_->post([] {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kLoopEndedError);
  });
  EXPECT_FALSE(dropped_ran);
  // From another thread too, after the loop has returned.
  std::thread late([&] { EXPECT_FALSE(this->backend_->post([] {})); });
  late.join();
}

// ---- Windows ----------------------------------------------------------------------------------

TYPED_TEST(BackendConformance, AClosedWindowRefusesEveryAction) {
  std::shared_ptr<WebviewWindow> window;
  this->run([&] {
    window = this->open_window("main");
    EXPECT_TRUE(window->eval("1"));
    ASSERT_TRUE(window->close());
    this->when([&] { return this->seen("destroyed main"); },
               [&] {
                 const std::vector<std::pair<const char*, std::function<Status()>>> actions = {
                     {"eval", [&] { return window->eval("1"); }},
                     {"navigate", [&] { return window->navigate("app://localhost/other.html"); }},
                     {"close", [&] { return window->close(); }},
                     {"start_dragging", [&] { return window->start_dragging(); }},
                     {"toggle_maximize", [&] { return window->toggle_maximize(); }},
                 };
                 for (const auto& [name, action] : actions) {
                   SCOPED_TRACE(name);
                   Status status = action();
                   ASSERT_FALSE(status);
                   EXPECT_EQ(status.error(), "window not found");
                 }
                 this->end();
               });
  });
  EXPECT_TRUE(this->seen("destroyed main"));
}

TYPED_TEST(BackendConformance, DestroyingEveryWindowReportsEachAndClosesThem) {
  std::shared_ptr<WebviewWindow> first, second;
  this->run([&] {
    first = this->open_window("first");
    second = this->open_window("second");
    this->backend_->destroy_windows();
    // Reported inside the call: the application is exiting and nobody is asked.
    EXPECT_TRUE(this->seen("destroyed first"));
    EXPECT_TRUE(this->seen("destroyed second"));
    EXPECT_FALSE(this->seen("close-requested first"));
    EXPECT_FALSE(first->eval("1"));
    EXPECT_FALSE(second->eval("1"));
    this->backend_->quit();
  });
}

TYPED_TEST(BackendConformance, DragAndMaximiseArePostedNotDoneInTheCall) {
  std::shared_ptr<WebviewWindow> window;
  this->run([&] {
    window = this->open_window("main");
    EXPECT_TRUE(window->start_dragging());
    EXPECT_TRUE(window->toggle_maximize());
    this->backend_->quit();
    // The window is still there, but the loop that would act is gone: a window that acted in
    // the call would not care.
    Status drag = window->start_dragging();
    Status maximize = window->toggle_maximize();
    ASSERT_FALSE(drag);
    ASSERT_FALSE(maximize);
    EXPECT_EQ(drag.error(), kLoopEndedError);
    EXPECT_EQ(maximize.error(), kLoopEndedError);
  });
  this->backend_->destroy_windows();
}

// ---- Close requests ---------------------------------------------------------------------------

TYPED_TEST(BackendConformance, CloseRequestsAskTheCoreLaterAndAHeldCloseKeepsTheWindow) {
  std::shared_ptr<WebviewWindow> window;
  this->keep_open_ = true;
  this->run([&] {
    window = this->open_window("main");
    ASSERT_TRUE(window->close());
    // Asked on the loop, not inside close().
    EXPECT_FALSE(this->seen("close-requested main"));
    this->when([&] { return this->seen("close-requested main"); },
               [&] {
                 // The core held it: still open, and a second ask from the title bar too.
                 EXPECT_FALSE(this->seen("destroyed main"));
                 EXPECT_TRUE(window->eval("1"));
                 this->events_.clear();
                 TypeParam::user_close(*this->backend_, *window);
                 this->when([&] { return this->seen("close-requested main"); },
                            [&] {
                              EXPECT_FALSE(this->seen("destroyed main"));
                              this->keep_open_ = false;
                              TypeParam::user_close(*this->backend_, *window);
                              this->when([&] { return this->seen("destroyed main"); }, [&] { this->end(); });
                            });
               });
  });
  EXPECT_FALSE(window->eval("1"));
}

// ---- Page loads -------------------------------------------------------------------------------

TYPED_TEST(BackendConformance, PageLoadsReportStartedThenFinishedWithTheUrl) {
  std::shared_ptr<WebviewWindow> window;
  const std::string first = "app://localhost/index.html";
  const std::string second = "app://localhost/second.html";
  std::vector<std::string> loads;
  std::uint64_t first_document = 0;
  this->run([&] {
    window = this->open_window("main", "index.html");
    this->when([&] { return this->seen("finished main " + first); },
               [&] {
                 EXPECT_EQ(*window->url(), first);
                 first_document = window->document();
                 loads = this->events_;
                 this->events_.clear();
                 ASSERT_TRUE(window->navigate(second));
                 EXPECT_TRUE(this->events_.empty());  // nothing inside the call
                 this->when([&] { return this->seen("finished main " + second); },
                            [&] {
                              EXPECT_EQ(*window->url(), second);
                              EXPECT_NE(window->document(), first_document) << "a new document";
                              loads.insert(loads.end(), this->events_.begin(), this->events_.end());
                              this->end();
                            });
               });
  });
  std::vector<std::string> without_destroy;
  for (auto& event : loads) {
    if (!event.starts_with("destroyed")) without_destroy.push_back(event);
  }
  EXPECT_EQ(without_destroy, (std::vector<std::string>{"started main " + first, "finished main " + first,
                                                       "started main " + second, "finished main " + second}));
}

// ---- One queue --------------------------------------------------------------------------------

// A page that readies something (the close guard, say) and then reloads: the call belongs to
// the outgoing page, so the core must see it before the new page's load starts.
TYPED_TEST(BackendConformance, APageCallMadeBeforeANavigationReachesTheCoreBeforeTheNewLoadStarts) {
  std::shared_ptr<WebviewWindow> window;
  const std::string first = "app://localhost/index.html";
  const std::string second = "app://localhost/second.html";
  std::vector<std::string> seen;
  std::uint64_t old_document = 0, new_document = 0;
  this->run([&] {
    window = this->open_window("main", "index.html");
    this->when([&] { return this->seen("finished main " + first); },
               [&] {
                 this->events_.clear();
                 old_document = window->document();
                 TypeParam::page_call_then_navigate(*this->backend_, *window, "from_old_page", second);
                 this->when([&] { return this->seen("finished main " + second); },
                            [&] {
                              seen = this->events_;
                              new_document = window->document();
                              this->end();
                            });
               });
  });
  EXPECT_EQ(seen, (std::vector<std::string>{R"(call main {"cmd":"from_old_page","args":{}})", "started main " + second,
                                            "finished main " + second}));
  // The call is the outgoing page's, whenever it is handled.
  EXPECT_EQ(this->call_documents_, std::vector<std::uint64_t>{old_document});
  EXPECT_NE(new_document, old_document);
}

// ---- The page's process -----------------------------------------------------------------------

TYPED_TEST(BackendConformance, APageProcessThatEndsIsReportedOnTheLoopAndTheWindowStays) {
  std::shared_ptr<WebviewWindow> window;
  const std::string page = "app://localhost/index.html";
  this->run([&] {
    window = this->open_window("main", "index.html");
    this->when([&] { return this->seen("finished main " + page); },
               [&] {
                 this->events_.clear();
                 TypeParam::end_page_process(*this->backend_, *window);
                 EXPECT_FALSE(this->seen("page-gone main"));  // reported later, not inside
                 this->when([&] { return this->seen("page-gone main"); },
                            [&] {
                              EXPECT_FALSE(this->seen("destroyed main"));
                              EXPECT_TRUE(window->eval("1"));
                              this->end();
                            });
               });
  });
  EXPECT_EQ(std::count(this->events_.begin(), this->events_.end(), "page-gone main"), 1);
}

// Menu picks and close requests wait their turn behind the tasks posted before them, and
// never reach the core inside the toolkit's own signal.
TYPED_TEST(BackendConformance, MenuPicksAndCloseRequestsTakeTheirTurnBehindPostedTasks) {
  Menu menu;
  menu.items = {MenuItem::submenu("File", {MenuItem::item("new-board", "New Board", "CmdOrCtrl+N")})};
  std::shared_ptr<WebviewWindow> window;
  this->keep_open_ = true;
  this->run([&] {
    window = this->open_window("main", "index.html", &menu);
    EXPECT_TRUE(this->backend_->post([&] {
      this->events_.clear();
      EXPECT_TRUE(this->backend_->post([&] { this->note("task before"); }));
      TypeParam::click_menu_item(*this->backend_, *window, {"File", "New Board"});
      TypeParam::user_close(*this->backend_, *window);
      EXPECT_TRUE(this->backend_->post([&] { this->note("task after"); }));
      EXPECT_TRUE(this->events_.empty());  // nothing inside the click or the close
      this->when([&] { return this->seen("task after"); }, [&] { this->end(); });
    }));
  });
  std::vector<std::string> order;
  for (auto& event : this->events_) {
    if (!event.starts_with("started") && !event.starts_with("finished") && !event.starts_with("destroyed")) {
      order.push_back(event);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"task before", "menu new-board", "close-requested main", "task after"}));
}

// ---- Menus ------------------------------------------------------------------------------------

TYPED_TEST(BackendConformance, AClickOnAMenuItemReportsItsIdOnTheLoop) {
  Menu menu;
  menu.items = {
      MenuItem::submenu("File", {MenuItem::item("new-board", "New Board", "CmdOrCtrl+N"), MenuItem::separator(),
                                 MenuItem::predefined_item(PredefinedMenuItem::CloseWindow)}),
      MenuItem::submenu("Help", {MenuItem::item("whats-new", "What\u2019s New"), MenuItem::item("help-terms", "Terms")}),
  };
  std::shared_ptr<WebviewWindow> window;
  this->run([&] {
    window = this->open_window("main", "index.html", &menu);
    this->events_.clear();
    TypeParam::click_menu_item(*this->backend_, *window, {"Help", "What\u2019s New"});
    TypeParam::click_menu_item(*this->backend_, *window, {"File", "New Board"});
    EXPECT_FALSE(this->seen("menu whats-new"));  // reported later, not inside the click
    this->when([&] { return this->seen("menu new-board"); }, [&] { this->end(); });
  });
  std::vector<std::string> picks;
  for (auto& event : this->events_) {
    if (event.starts_with("menu ")) picks.push_back(event);
  }
  EXPECT_EQ(picks, (std::vector<std::string>{"menu whats-new", "menu new-board"}));
}

// The menu as GTK shows it. GTK only: the headless backend shows nothing; it keeps the menu as
// the data it was given, and the labels and accelerators of the predefined items, what is left
// out and how the separators collapse are the toolkit's.
using GtkMenuConformance = BackendConformance<GtkTraits>;

// A menu shaped like an application's, with predefined items that GTK has no equivalent for
// between separators, so that separators must collapse at the start, the end and in between.
Menu application_like_menu() {
  using P = PredefinedMenuItem;
  auto predefined = [](P which) { return MenuItem::predefined_item(which); };
  AboutMetadata about;
  about.name = "Conformance";
  about.version = "1.2.3";
  Menu menu;
  menu.items = {
      MenuItem::submenu("Conformance",
                        {MenuItem::about_item(about), MenuItem::item("check-updates", "Check for Updates\u2026"),
                         MenuItem::separator(), MenuItem::item("settings", "Settings\u2026", "CmdOrCtrl+,"),
                         MenuItem::separator(), predefined(P::Services), MenuItem::separator(), predefined(P::Hide),
                         predefined(P::HideOthers), predefined(P::ShowAll), MenuItem::separator(),
                         MenuItem::item("app-quit", "Quit Conformance", "CmdOrCtrl+Q")}),
      MenuItem::submenu("File", {MenuItem::item("new-board", "New Board", "CmdOrCtrl+N"), MenuItem::separator(),
                                 predefined(P::CloseWindow)}),
      MenuItem::submenu("Edit", {predefined(P::Undo), predefined(P::Redo), MenuItem::separator(), predefined(P::Cut),
                                 predefined(P::Copy), predefined(P::Paste), predefined(P::SelectAll)}),
      MenuItem::submenu("View", {MenuItem::item("go-boards", "Boards", "CmdOrCtrl+1"),
                                 MenuItem::item("go-projects", "Projects", "CmdOrCtrl+2"), MenuItem::separator(),
                                 predefined(P::Fullscreen)}),
      MenuItem::submenu("Window", {predefined(P::Minimize), predefined(P::Maximize), MenuItem::separator(),
                                   predefined(P::CloseWindow)}),
      MenuItem::submenu("Help", {MenuItem::item("whats-new", "What\u2019s New"), MenuItem::separator(),
                                 MenuItem::item("help-terms", "Terms")}),
      MenuItem::submenu("Edges", {predefined(P::Services), MenuItem::separator(), MenuItem::item("edge", "Edge"),
                                  MenuItem::separator(), MenuItem::separator(), predefined(P::Hide)}),
  };
  return menu;
}

// The accelerator that GTK writes beside a menu item, as it writes it; empty when none shows.
std::string accelerator_label(GtkWidget* item) {
  std::string shown;
  GList* closures = gtk_widget_list_accel_closures(item);
  for (GList* it = closures; it; it = it->next) {
    auto* closure = static_cast<GClosure*>(it->data);
    GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
    if (!group) continue;
    GtkAccelKey* key = gtk_accel_group_find(
        group, +[](GtkAccelKey*, GClosure* found, gpointer wanted) -> gboolean { return found == wanted; }, closure);
    if (!key || !(key->accel_flags & GTK_ACCEL_VISIBLE)) continue;
    char* label = gtk_accelerator_get_label(key->accel_key, key->accel_mods);
    shown = label;
    g_free(label);
  }
  g_list_free(closures);
  return shown;
}

// One line per item: "---" for a separator, else the label and, after a tab, the accelerator.
std::vector<std::string> shown_items(GtkWidget* shell) {
  std::vector<std::string> lines;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* it = children; it; it = it->next) {
    auto* widget = GTK_WIDGET(it->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(widget)) {
      lines.push_back("---");
      continue;
    }
    std::string line = GtkTraits::shown_label(widget);
    if (std::string accelerator = accelerator_label(widget); !accelerator.empty()) line += "\t" + accelerator;
    lines.push_back(line);
  }
  g_list_free(children);
  return lines;
}

TEST_F(GtkMenuConformance, TheMenuBarShowsTheLabelsAcceleratorsAndCollapsedSeparators) {
  Menu menu = application_like_menu();
  std::vector<std::pair<std::string, std::vector<std::string>>> shown;
  this->run([&] {
    auto window = this->open_window("main", "index.html", &menu);
    GtkWidget* bar = GtkTraits::menu_bar(*window);
    ASSERT_NE(bar, nullptr);
    GList* submenus = gtk_container_get_children(GTK_CONTAINER(bar));
    for (GList* it = submenus; it; it = it->next) {
      GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(it->data));
      shown.emplace_back(GtkTraits::shown_label(GTK_WIDGET(it->data)),
                         submenu ? shown_items(submenu) : std::vector<std::string>{});
    }
    g_list_free(submenus);
    this->end();
  });
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"Conformance",
       {"About Conformance", "Check for Updates\u2026", "---", "Settings\u2026\tCtrl+,", "---",
        "Quit Conformance\tCtrl+Q"}},
      {"File", {"New Board\tCtrl+N", "---", "Close Window\tCtrl+W"}},
      {"Edit",
       {"Undo\tCtrl+Z", "Redo\tShift+Ctrl+Z", "---", "Cut\tCtrl+X", "Copy\tCtrl+C", "Paste\tCtrl+V",
        "Select All\tCtrl+A"}},
      {"View", {"Boards\tCtrl+1", "Projects\tCtrl+2", "---", "Full Screen\tF11"}},
      {"Window", {"Minimize", "Maximize", "---", "Close Window\tCtrl+W"}},
      {"Help", {"What\u2019s New", "---", "Terms"}},
      {"Edges", {"Edge"}},
  };
  ASSERT_EQ(shown.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(shown[i], expected[i]);
  }
}

// GTK only: the headless backend has no keyboard.
TEST_F(GtkMenuConformance, AnAcceleratorPicksItsItemLikeAClick) {
  Menu menu = application_like_menu();
  this->run([&] {
    auto window = this->open_window("main", "index.html", &menu);
    GtkWidget* native = static_cast<gtk::GtkWebviewWindow&>(*window).native_window();
    this->events_.clear();
    EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(native), GDK_KEY_comma, GDK_CONTROL_MASK));
    EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(native), GDK_KEY_2, GDK_CONTROL_MASK));
    this->when([&] { return this->seen("menu go-projects"); }, [&] { this->end(); });
  });
  std::vector<std::string> picks;
  for (auto& event : this->events_) {
    if (event.starts_with("menu ")) picks.push_back(event);
  }
  EXPECT_EQ(picks, (std::vector<std::string>{"menu settings", "menu go-projects"}));
}

// ---- Modal dialogs ----------------------------------------------------------------------------

TYPED_TEST(BackendConformance, AMessageBoxHoldsPostedTasksUntilItsAnswerHasRun) {
  std::vector<std::string> order;
  this->run([&] {
    MessageBoxSpec spec{"Title", "Heading\n\nMore", MessageLevel::Error, "Yes", "No"};
    this->backend_->message_box(spec, [&](MessageBoxAnswer answer) {
      order.push_back(answer.role == MessageBoxAnswer::Role::Ok ? "answer ok " + answer.button_text : "answer other");
    });
    EXPECT_TRUE(order.empty());  // never answered inside the call
    EXPECT_TRUE(this->backend_->post([&] { order.push_back("task before"); }));
    std::thread other([&] { EXPECT_TRUE(this->backend_->post([&] { order.push_back("task from a thread"); })); });
    other.join();
    EXPECT_TRUE(this->backend_->post([&] {
      order.push_back("task after");
      this->backend_->quit();
    }));
    TypeParam::answer_message_box(*this->backend_, MessageBoxAnswer::Role::Ok);
  });
  EXPECT_EQ(order, (std::vector<std::string>{"answer ok Yes", "task before", "task from a thread", "task after"}));
}

TYPED_TEST(BackendConformance, TerminationSignalsReachTheLoopEvenWhileAMessageBoxHoldsTheTasks) {
  bool task_ran = false;
  this->run([&] {
    MessageBoxSpec spec{"Title", "Heading", MessageLevel::Error, "Yes", "No"};
    this->backend_->message_box(spec, [&](MessageBoxAnswer) { this->backend_->quit(); });
    EXPECT_TRUE(this->backend_->post([&] { task_ran = true; }));
    TypeParam::send_termination_signal(*this->backend_, SIGTERM);
    this->when([&] { return this->seen("signal " + std::to_string(SIGTERM)); }, [&] {
      EXPECT_FALSE(task_ran) << "the box still holds the posted tasks";
      TypeParam::send_termination_signal(*this->backend_, SIGHUP);
      this->when([&] { return this->seen("signal " + std::to_string(SIGHUP)); },
                 [&] { TypeParam::answer_message_box(*this->backend_, MessageBoxAnswer::Role::Cancel); });
    });
  });
  EXPECT_EQ(this->events_, (std::vector<std::string>{"signal " + std::to_string(SIGTERM), "signal " + std::to_string(SIGHUP)}));
}

// Signals that come faster than the loop turns: each delivery is reported, in order, not one
// per kind of signal. (A second signal must be seen as a second to end the shell at once.)
TYPED_TEST(BackendConformance, EverySignalIsReportedEvenWhenSeveralArriveBeforeTheLoopLooks) {
  this->run([&] {
    // All three reach the process inside this one task, before the loop has a turn.
    TypeParam::send_termination_signal(*this->backend_, SIGTERM);
    TypeParam::send_termination_signal(*this->backend_, SIGTERM);
    TypeParam::send_termination_signal(*this->backend_, SIGHUP);
    this->when([&] { return this->seen("signal " + std::to_string(SIGHUP)); }, [&] { this->end(); });
  });
  EXPECT_EQ(this->events_, (std::vector<std::string>{"signal " + std::to_string(SIGTERM),
                                                     "signal " + std::to_string(SIGTERM),
                                                     "signal " + std::to_string(SIGHUP)}));
}

// What must not wait for a dialog's answer (an exit request from another thread) is posted
// ahead: it runs while the box holds the queued tasks, and is refused once the loop has ended.
TYPED_TEST(BackendConformance, ATaskPostedAheadRunsWhileAMessageBoxHoldsTheTasks) {
  std::vector<std::string> order;
  this->run([&] {
    MessageBoxSpec spec{"Title", "Heading", MessageLevel::Error, "Yes", "No"};
    this->backend_->message_box(spec, [&](MessageBoxAnswer) { order.push_back("answer"); });
    EXPECT_TRUE(this->backend_->post([&] {
      order.push_back("queued");
      this->backend_->quit();
    }));
    std::thread other([&] {
      EXPECT_TRUE(this->backend_->post_ahead([&] {
        order.push_back("ahead");
        TypeParam::answer_message_box(*this->backend_, MessageBoxAnswer::Role::Cancel);
      }));
    });
    other.join();
  });
  EXPECT_EQ(order, (std::vector<std::string>{"ahead", "answer", "queued"}));
  std::thread late([&] {
    Status refused = this->backend_->post_ahead([] {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kLoopEndedError);
  });
  late.join();
}

TYPED_TEST(BackendConformance, AnAnswerThatEndsTheLoopDropsWhatTheBoxHeld) {
  std::vector<std::string> order;
  this->run([&] {
    this->backend_->message_box(MessageBoxSpec{"Title", "Text"}, [&](MessageBoxAnswer answer) {
      order.push_back(answer.role == MessageBoxAnswer::Role::Closed ? "closed" : "other");
      this->backend_->quit();
    });
    EXPECT_TRUE(this->backend_->post([&] { order.push_back("held task"); }));
    TypeParam::answer_message_box(*this->backend_, MessageBoxAnswer::Role::Closed);
  });
  EXPECT_EQ(order, std::vector<std::string>{"closed"});
}

TYPED_TEST(BackendConformance, FolderPickersDoNotHoldTheLoopAndEachAnswersWithItsOwnChoice) {
  namespace fs = std::filesystem;
  fs::path base = fs::temp_directory_path() / ("pickers-" + std::to_string(::getpid()));
  fs::create_directories(base / "first");
  fs::create_directories(base / "second");
  std::vector<std::string> answers;
  bool task_ran = false;
  this->run([&] {
    auto record = [&](std::string name) {
      return [&, name](std::optional<fs::path> chosen) {
        answers.push_back(name + " " + (chosen ? chosen->string() : "nothing"));
        if (answers.size() == 2) this->backend_->quit();
      };
    };
    this->backend_->pick_folder(FolderPickerSpec{"First", base / "first"}, record("first"));
    this->backend_->pick_folder(FolderPickerSpec{"Second", base / "second"}, record("second"));
    EXPECT_TRUE(answers.empty());  // never inside the call
    // Open pickers hold nothing up.
    EXPECT_TRUE(this->backend_->post([&] {
      task_ran = true;
      TypeParam::close_folder_picker(*this->backend_, "Second", true);
      TypeParam::close_folder_picker(*this->backend_, "First", false);
    }));
  });
  EXPECT_TRUE(task_ran);
  EXPECT_EQ(answers, (std::vector<std::string>{"second " + (base / "second").string(), "first nothing"}));
  fs::remove_all(base);
}

// ---- Exceptions -------------------------------------------------------------------------------

TYPED_TEST(BackendConformance, AnExceptionOutOfAPostedTaskIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(this->run([&] { EXPECT_TRUE(this->backend_->post([] { throw std::runtime_error("boom"); })); }),
              ::testing::ExitedWithCode(101), "main-thread task failed: boom");
  EXPECT_EXIT(this->run([&] { EXPECT_TRUE(this->backend_->post([] { throw 42; })); }),
              ::testing::ExitedWithCode(101), "main-thread task failed");
}

}  // namespace
}  // namespace fw
