// One set of cases, run against every backend, so that what callers can tell about a backend
// is the same on all of them: the order and refusal of posted tasks, windows that refuse work
// once closed, window actions that are posted, close requests, page loads, modal dialogs that
// hold the loop, termination signals that they do not hold, and exceptions that leave a posted
// task. The GTK backend runs on a private
// X display (the suite is started through scripts/with-xvfb.sh).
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
};

struct GtkTraits {
  static std::unique_ptr<Backend> make() { return std::make_unique<gtk::GtkBackend>(); }
  static void user_close(Backend&, WebviewWindow& window) {
    GtkWidget* native = static_cast<gtk::GtkWebviewWindow&>(window).native_window();
    ASSERT_NE(native, nullptr);
    gtk_window_close(GTK_WINDOW(native));  // a delete-event, as from the title bar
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
    backend_ = Traits::make();
    BackendCallbacks callbacks;
    callbacks.close_requested = [this](const std::string& label) {
      note("close-requested " + label);
      return keep_open_;
    };
    callbacks.destroyed = [this](const std::string& label) { note("destroyed " + label); };
    callbacks.termination_signal = [this](int signal) { note("signal " + std::to_string(signal)); };
    callbacks.page_load = [this](const std::string& label, const PageLoadEvent& event) {
      note(std::string(event.stage == PageLoadEvent::Stage::Started ? "started " : "finished ") + label + " " +
           event.url);
    };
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

  std::shared_ptr<WebviewWindow> open_window(const std::string& label, std::string url = "index.html") {
    WindowConfig config;
    config.label = label;
    config.url = std::move(url);
    config.width = 320;
    config.height = 240;
    auto window = backend_->create_window(config, nullptr);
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
  this->run([&] {
    window = this->open_window("main", "index.html");
    this->when([&] { return this->seen("finished main " + first); },
               [&] {
                 EXPECT_EQ(*window->url(), first);
                 loads = this->events_;
                 this->events_.clear();
                 ASSERT_TRUE(window->navigate(second));
                 EXPECT_TRUE(this->events_.empty());  // nothing inside the call
                 this->when([&] { return this->seen("finished main " + second); },
                            [&] {
                              EXPECT_EQ(*window->url(), second);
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
