// An in-process backend for unit tests: the same loop, window and dialog contract as the real
// desktop, run on whichever thread calls run(). It records what the application asked the
// "screen" to do (scripts, navigations, dialogs) and lets a test fire window events, page
// loads, menu picks and IPC calls, and answer dialogs. The test API is safe from any thread;
// the Backend methods keep the threading of their interfaces.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/core/backend.hpp"

namespace fw::headless {

class HeadlessBackend;

class HeadlessWindow final : public WebviewWindow {
 public:
  HeadlessWindow(HeadlessBackend& backend, WindowConfig config);

  const std::string& label() const override { return config_.label; }
  Status eval(std::string script) override;
  Status navigate(std::string url) override;
  Result<std::string> url() const override;
  std::uint64_t document() const override;
  Status close() override;
  Status start_dragging() override;
  Status toggle_maximize() override;

  const WindowConfig& config() const { return config_; }

 private:
  friend class HeadlessBackend;
  // Posts `action` for this window, as the desktop backend does: refused once the window is
  // closed, and skipped when it closed while the action waited.
  Status post_while_open(std::function<void()> action);

  HeadlessBackend& backend_;
  WindowConfig config_;
};

struct IpcAnswer {
  bool ok = false;
  std::string json;
};

class HeadlessBackend final : public Backend {
 public:
  HeadlessBackend();

  // ---- Backend ----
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

  // ---- Test API (any thread) ----
  // Makes init() fail, as a real backend does without a display.
  void fail_init_with(std::string error);
  // From now on a window's page loads as a web view's would: creating the window and each
  // navigation report Started, then commit the URL and report Finished, each later on the loop.
  void simulate_page_loads();
  void fire_close_requested(const std::string& label);
  // A new document commits in the window now, as a web view reports it in its own signal: the
  // window's URL and document number change at once, and calls fired from here on carry the
  // new number. Reports no page load.
  void commit_document(const std::string& label, const std::string& url);
  // The process that ran the window's page ends: reported on the loop, behind what was queued.
  void fire_page_process_gone(const std::string& label);
  void fire_page_load(const std::string& label, PageLoadEvent event);
  void fire_menu(const std::string& id);
  // A termination signal reaches the process: reported on the loop as the desktop backend
  // reports SIGTERM, SIGHUP or SIGINT, ahead of queued tasks and even while a message box is
  // open.
  void fire_termination_signal(int signal);
  // The user clicks the item that the submenu texts and then the item's text name in the
  // menu given to create_window(): its id is reported later, on the loop. False when no item
  // of the application's own has that path.
  bool click_menu_item(const std::vector<std::string>& path);
  // The call carries the window's document number at the time of this call.
  std::future<IpcAnswer> fire_ipc(const std::string& window_label, std::string payload, std::string page_url,
                                  bool from_packaged_page, bool top_frame = true);
  // Message boxes are answered with `answer` as soon as they open (a closed box's answer
  // unless set), unless hold_message_boxes() keeps them open for answer_message_box().
  void answer_message_boxes_with(MessageBoxAnswer answer);
  void hold_message_boxes();
  // Answers the open message box; false when none is open.
  bool answer_message_box(MessageBoxAnswer answer);
  bool message_box_open() const;
  // Folder pickers are answered with `answer` as soon as they open (nothing unless set),
  // unless hold_folder_pickers() keeps them open for answer_folder_picker().
  void answer_folder_pickers_with(std::optional<std::filesystem::path> answer);
  void hold_folder_pickers();
  // Answers the `index`-th picker opened (from 0), if it is still open; false otherwise.
  bool answer_folder_picker(std::size_t index, std::optional<std::filesystem::path> answer);

  std::vector<std::string> scripts(const std::string& label) const;
  std::vector<std::string> navigations(const std::string& label) const;
  std::vector<MessageBoxSpec> message_boxes() const;
  std::vector<FolderPickerSpec> folder_pickers() const;
  std::vector<std::string> windows_created() const;
  std::optional<Menu> menu() const;
  bool window_open(const std::string& label) const;
  bool running() const;
  int drag_requests(const std::string& label) const;
  int maximize_toggles(const std::string& label) const;

  // Waits until `ready()` holds (checked whenever something is recorded) or the time is up.
  bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  friend class HeadlessWindow;
  struct WindowRecord {
    std::string url;
    std::uint64_t document = 0;
    std::vector<std::string> scripts;
    std::vector<std::string> navigations;
    bool open = true;
    int drags = 0;
    int maximize_toggles = 0;
  };
  void record(const std::function<void()>& change);
  // Runs on the loop: the close request as a user's click would make it.
  void handle_close_request(const std::string& label);
  // Runs on the loop: a page load of `url` in the window, as a series of posted events.
  void load_page(const std::string& label, const std::string& url);
  // Queues the answer of the open message box; it runs even while tasks are held.
  void queue_box_answer(MessageBoxDone done, MessageBoxAnswer answer);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  // Dialog answers, termination signals and tasks posted ahead: run before tasks, and while a
  // modal box holds the tasks.
  std::deque<std::function<void()>> dialog_answers_;
  bool modal_open_ = false;
  bool hold_boxes_ = false;
  MessageBoxDone open_box_done_;
  bool quit_ = false;
  bool loop_started_ = false;
  bool simulate_page_loads_ = false;
  std::thread::id main_thread_;
  std::optional<std::string> init_error_;
  BackendCallbacks callbacks_;
  std::map<std::string, WindowRecord> windows_;
  std::vector<std::string> created_order_;
  std::optional<Menu> menu_;
  std::vector<MessageBoxSpec> message_boxes_;
  MessageBoxAnswer message_box_answer_;
  std::vector<FolderPickerSpec> folder_pickers_;
  std::optional<std::filesystem::path> folder_answer_;
  bool hold_pickers_ = false;
  std::map<std::size_t, FolderPickerDone> open_pickers_;  // by the order they opened
};

}  // namespace fw::headless
