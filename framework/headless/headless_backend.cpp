/*
 * Runs a loop on the thread that calls run(), guarded by one mutex and condition variable, and
 * stores window, dialog and menu requests in per-label WindowRecord entries instead of showing
 * anything. HeadlessWindow methods reach the loop through post_while_open. Test methods either
 * change state at once through record(), which wakes wait_until, or post events that call the
 * BackendCallbacks given to init(); until init() sets them, those events do nothing. The loop runs
 * dialog_answers_ before tasks_, and while a message box is modal it runs only dialog_answers_.
 * After quit(), post refuses new work and what was queued is dropped.
 */
#include "framework/headless/headless_backend.hpp"

#include <algorithm>

#include "framework/assets/page_url.hpp"
#include "framework/base/fatal.hpp"

namespace fw::headless {

// ---- HeadlessWindow -----------------------------------------------------------------------

HeadlessWindow::HeadlessWindow(HeadlessBackend& backend, WindowConfig config)
    : backend_(backend), config_(std::move(config)) {}

// Checks the window twice: now, so a call on a closed window fails at once, and again on the loop,
// because the window may close while the action waits. The lambda captures the backend and a copy
// of the label, not this window, so it does not depend on the HeadlessWindow still existing.
Status HeadlessWindow::post_while_open(std::function<void()> action) {
  if (!backend_.window_open(config_.label)) return fail("window not found");
  HeadlessBackend* backend = &backend_;
  return backend_.post([backend, label = config_.label, action = std::move(action)] {
    if (backend->window_open(label)) action();
  });
}

Status HeadlessWindow::eval(std::string script) {
  HeadlessBackend* backend = &backend_;
  return post_while_open([backend, label = config_.label, script = std::move(script)] {
    // The script is only appended to the window's record; nothing runs it.
    backend->record([&] { backend->windows_[label].scripts.push_back(script); });
  });
}

Status HeadlessWindow::navigate(std::string url) {
  HeadlessBackend* backend = &backend_;
  return post_while_open([backend, label = config_.label, url = std::move(url)] {
    // Without simulated loads the URL and document number change at once; with them they change
    // later, when load_page commits. The flag is read in the same locked change that records the
    // navigation.
    bool simulate = false;
    backend->record([&] {
      auto& window = backend->windows_[label];
      window.navigations.push_back(url);
      simulate = backend->simulate_page_loads_;
      if (!simulate) {
        window.url = url;
        window.document++;
      }
    });
    // Called after record returns because load_page posts, and post locks mutex_, which record
    // holds while its change runs.
    if (simulate) backend->load_page(label, url);
  });
}

// Reads under the lock instead of going through the loop, so any thread may call it. Closed
// windows stay in windows_, so a closed window still reports its last URL; only a label that was
// never created fails.
Result<std::string> HeadlessWindow::url() const {
  std::lock_guard lock(backend_.mutex_);
  auto it = backend_.windows_.find(config_.label);
  if (it == backend_.windows_.end()) return fail("window not found");
  return it->second.url;
}

// An unknown label gives 0, the same number a new window has until its first commit; one simulated
// page load then makes it 1.
std::uint64_t HeadlessWindow::document() const {
  std::lock_guard lock(backend_.mutex_);
  auto it = backend_.windows_.find(config_.label);
  return it == backend_.windows_.end() ? 0 : it->second.document;
}

Status HeadlessWindow::close() {
  HeadlessBackend* backend = &backend_;
  // Goes through handle_close_request, the same path a user's close click takes, so
  // close_requested can still veto it.
  return post_while_open([backend, label = config_.label] { backend->handle_close_request(label); });
}

Status HeadlessWindow::start_dragging() {
  HeadlessBackend* backend = &backend_;
  return post_while_open([backend, label = config_.label] { backend->record([&] { backend->windows_[label].drags++; }); });
}

Status HeadlessWindow::toggle_maximize() {
  HeadlessBackend* backend = &backend_;
  // Read from the config now; a window that is not maximizable still posts and succeeds, but
  // nothing is counted.
  bool maximizable = config_.maximizable;
  return post_while_open([backend, label = config_.label, maximizable] {
    if (maximizable) backend->record([&] { backend->windows_[label].maximize_toggles++; });
  });
}

// ---- HeadlessBackend ----------------------------------------------------------------------

HeadlessBackend::HeadlessBackend() : main_thread_(std::this_thread::get_id()) {}

Status HeadlessBackend::init(const Context&, BackendCallbacks callbacks) {
  std::lock_guard lock(mutex_);
  // An error set by fail_init_with wins and leaves the callbacks unset.
  if (init_error_) return fail(*init_error_);
  callbacks_ = std::move(callbacks);
  main_thread_ = std::this_thread::get_id();
  return {};
}

void HeadlessBackend::run(std::function<void()> on_ready) {
  {
    std::lock_guard lock(mutex_);
    main_thread_ = std::this_thread::get_id();
    loop_started_ = true;
    // First of all, even ahead of an exit asked for before the loop ran.
    dialog_answers_.push_front(std::move(on_ready));
  }
  changed_.notify_all();
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      // A quit ends the loop even when work is still queued. While a box is modal, tasks_ is
      // ignored, so with tasks_ = [a] and no answers the loop sleeps until the box's answer is
      // queued; that answer clears modal_open_, and a runs on the next turn.
      changed_.wait(lock, [&] { return quit_ || !dialog_answers_.empty() || (!modal_open_ && !tasks_.empty()); });
      if (quit_) break;
      auto& queue = dialog_answers_.empty() ? tasks_ : dialog_answers_;
      task = std::move(queue.front());
      queue.pop_front();
    }
    // Runs outside the lock, so the task may post, record or call the test API.
    fatal_on_exception("main-thread task", task);
  }
  // Wakes wait_until callers, so a condition such as running() going false is seen at once.
  changed_.notify_all();
}

void HeadlessBackend::quit() {
  // Held box and picker callbacks are swapped out with the queues and never called, so their
  // callers get no answer.
  std::deque<std::function<void()>> dropped_tasks, dropped_answers;
  MessageBoxDone dropped_box;
  std::map<std::size_t, FolderPickerDone> dropped_pickers;
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    dropped_tasks.swap(tasks_);
    dropped_answers.swap(dialog_answers_);
    dropped_box.swap(open_box_done_);
    dropped_pickers.swap(open_pickers_);
  }
  changed_.notify_all();
  // The dropped tasks go here, outside the lock: what they hold may post as it goes.
}

Status HeadlessBackend::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    // Posting before run() is accepted; the task waits in tasks_ until the loop starts.
    if (quit_) return fail(kLoopEndedError);
    tasks_.push_back(std::move(task));
  }
  changed_.notify_all();
  return {};
}

Status HeadlessBackend::post_ahead(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (quit_) return fail(kLoopEndedError);
    // Joins dialog_answers_, so it runs ahead of every queued task and even while a message box is
    // modal; among those entries the order is first in, first out.
    dialog_answers_.push_back(std::move(task));
  }
  changed_.notify_all();
  return {};
}

bool HeadlessBackend::on_main_thread() const {
  std::lock_guard lock(mutex_);
  // The thread that constructed the backend until init() or run() records its own.
  return std::this_thread::get_id() == main_thread_;
}

// A label that already exists gets a fresh record (open, no scripts, document 0), and
// created_order_ lists it again. A null menu keeps any menu stored before.
Result<std::shared_ptr<WebviewWindow>> HeadlessBackend::create_window(const WindowConfig& config, const Menu* menu) {
  std::string start = assets::window_start_url(config.url);
  bool simulate = false;
  record([&] {
    WindowRecord window;
    window.url = start;
    windows_[config.label] = std::move(window);
    created_order_.push_back(config.label);
    if (menu) menu_ = *menu;
    simulate = simulate_page_loads_;
  });
  // Outside record for the same reason as in navigate: load_page posts, and post locks mutex_.
  if (simulate) load_page(config.label, start);
  return std::shared_ptr<WebviewWindow>(std::make_shared<HeadlessWindow>(*this, config));
}

void HeadlessBackend::destroy_windows() {
  // Only windows still open are reported, each once. The labels are collected under the lock and
  // reported after it is released, so the destroyed callback may use the backend.
  std::vector<std::string> destroyed;
  record([&] {
    for (auto& [label, window] : windows_) {
      if (window.open) destroyed.push_back(label);
      window.open = false;
    }
  });
  // A destroyed native window reports itself at once, inside the call, as GTK's does.
  for (const auto& label : destroyed) {
    if (callbacks_.destroyed) callbacks_.destroyed(label);
  }
}

void HeadlessBackend::message_box(const MessageBoxSpec& spec, MessageBoxDone done) {
  // The answer is copied when the box opens, so a later answer_message_boxes_with affects only
  // later boxes. modal_open_ goes up at once and holds tasks_ until the answer task runs on the
  // loop.
  MessageBoxAnswer answer;
  bool hold = false;
  record([&] {
    message_boxes_.push_back(spec);
    modal_open_ = true;
    hold = hold_boxes_;
    answer = message_box_answer_;
    if (hold) open_box_done_ = std::move(done);
  });
  if (!hold) queue_box_answer(std::move(done), std::move(answer));
}

void HeadlessBackend::queue_box_answer(MessageBoxDone done, MessageBoxAnswer answer) {
  {
    std::lock_guard lock(mutex_);
    // After quit the answer is dropped and done never runs.
    if (quit_) return;
    dialog_answers_.push_back([this, done = std::move(done), answer = std::move(answer)] {
      // modal_open_ is cleared before done runs, so tasks that done posts are not held back by
      // this box.
      record([&] { modal_open_ = false; });
      // The answer comes first: when it ends the loop, the tasks that waited never run.
      done(answer);
    });
  }
  changed_.notify_all();
}

void HeadlessBackend::fire_termination_signal(int signal) {
  {
    std::lock_guard lock(mutex_);
    // Queued with the dialog answers, so the signal is reported ahead of tasks and while a modal
    // box holds them.
    if (quit_) return;
    dialog_answers_.push_back([this, signal] {
      if (callbacks_.termination_signal) callbacks_.termination_signal(signal);
    });
  }
  changed_.notify_all();
}

// A picker is not modal: its answer goes through post, behind queued tasks and held back by an
// open message box. Its index is its position in folder_pickers_, so the first picker opened is 0.
void HeadlessBackend::pick_folder(const FolderPickerSpec& spec, FolderPickerDone done) {
  std::optional<std::filesystem::path> answer;
  bool hold = false;
  record([&] {
    folder_pickers_.push_back(spec);
    answer = folder_answer_;
    hold = hold_pickers_;
    if (hold) open_pickers_[folder_pickers_.size() - 1] = std::move(done);
  });
  // Answer later, as a real picker would once the user closes it.
  if (!hold) (void)post([done = std::move(done), answer] { done(answer); });
}

void HeadlessBackend::hold_folder_pickers() {
  record([&] { hold_pickers_ = true; });
}

// The entry is removed before answering, so a second answer for the same index returns false.
// quit() empties open_pickers_, so after it every index returns false.
bool HeadlessBackend::answer_folder_picker(std::size_t index, std::optional<std::filesystem::path> answer) {
  FolderPickerDone done;
  {
    std::lock_guard lock(mutex_);
    auto it = open_pickers_.find(index);
    if (it == open_pickers_.end()) return false;
    done = std::move(it->second);
    open_pickers_.erase(it);
  }
  return static_cast<bool>(post([done = std::move(done), answer = std::move(answer)] { done(answer); }));
}

// The change runs under mutex_, so it must not call post, record or any other method that locks;
// waiters are notified after the lock is released.
void HeadlessBackend::record(const std::function<void()>& change) {
  {
    std::lock_guard lock(mutex_);
    change();
  }
  changed_.notify_all();
}

// A window already closed is ignored, so two close requests report at most one destroy. A
// close_requested callback that returns true keeps the window open.
void HeadlessBackend::handle_close_request(const std::string& label) {
  if (!window_open(label)) return;
  if (callbacks_.close_requested && callbacks_.close_requested(label)) return;
  record([&] { windows_[label].open = false; });
  if (callbacks_.destroyed) callbacks_.destroyed(label);
}

// Each step checks the window again, so one closed midway gets no further events. For a navigation
// to B: Started(B) runs on one turn; the nested post then queues the commit (url B, document n to
// n+1) and Finished(B) behind whatever was queued by then.
void HeadlessBackend::load_page(const std::string& label, const std::string& url) {
  // Started, then the commit and Finished, each a turn of the loop later, as a web view does.
  (void)post([this, label, url] {
    if (!window_open(label)) return;
    if (callbacks_.page_load) callbacks_.page_load(label, {PageLoadEvent::Stage::Started, url});
    (void)post([this, label, url] {
      if (!window_open(label)) return;
      record([&] {
        windows_[label].url = url;
        windows_[label].document++;
      });
      if (callbacks_.page_load) callbacks_.page_load(label, {PageLoadEvent::Stage::Finished, url});
    });
  });
}

void HeadlessBackend::fail_init_with(std::string error) {
  std::lock_guard lock(mutex_);
  init_error_ = std::move(error);
}

void HeadlessBackend::simulate_page_loads() {
  record([&] { simulate_page_loads_ = true; });
}

void HeadlessBackend::fire_close_requested(const std::string& label) {
  (void)post([this, label] { handle_close_request(label); });
}

// An unknown label is ignored; a closed window still takes the new URL and number.
void HeadlessBackend::commit_document(const std::string& label, const std::string& url) {
  record([&] {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    it->second.url = url;
    it->second.document++;
  });
}

void HeadlessBackend::fire_page_process_gone(const std::string& label) {
  (void)post([this, label] {
    if (callbacks_.page_process_gone) callbacks_.page_process_gone(label);
  });
}

void HeadlessBackend::fire_page_load(const std::string& label, PageLoadEvent event) {
  (void)post([this, label, event = std::move(event)] {
    if (callbacks_.page_load) callbacks_.page_load(label, event);
  });
}

void HeadlessBackend::fire_menu(const std::string& id) {
  (void)post([this, id] {
    if (callbacks_.menu) callbacks_.menu(id);
  });
}

// Walks one menu level per path element. For {"File", "Save"}, "File" must be an enabled entry
// that is not a plain item, and "Save" an enabled plain item among its children. Predefined
// entries never match, and the first entry whose text matches is taken.
bool HeadlessBackend::click_menu_item(const std::vector<std::string>& path) {
  std::string id;
  {
    std::lock_guard lock(mutex_);
    if (!menu_ || path.empty()) return false;
    const std::vector<MenuItem>* items = &menu_->items;
    for (std::size_t depth = 0; depth < path.size(); ++depth) {
      auto it = std::find_if(items->begin(), items->end(), [&](const MenuItem& item) {
        return item.kind != MenuItem::Kind::Predefined && item.text == path[depth];
      });
      // A disabled item or submenu cannot be clicked.
      if (it == items->end() || !it->enabled) return false;
      bool last = depth + 1 == path.size();
      // The last element must name a plain item, and every earlier one must name something that is
      // not a plain item.
      if (last != (it->kind == MenuItem::Kind::Item)) return false;
      if (last) id = it->id;
      items = &it->children;
    }
  }
  // Called after the lock is released, because fire_menu posts and post locks mutex_.
  fire_menu(id);
  return true;
}

std::future<IpcAnswer> HeadlessBackend::fire_ipc(const std::string& window_label, std::string payload,
                                                 std::string page_url, bool from_packaged_page, bool top_frame) {
  // The promise is shared, so the reply callback keeps it alive wherever the message goes.
  auto promise = std::make_shared<std::promise<IpcAnswer>>();
  auto future = promise->get_future();
  IpcMessage message;
  message.window_label = window_label;
  message.webview_label = window_label;
  message.top_frame = top_frame;
  message.from_packaged_page = from_packaged_page;
  message.page_url = std::move(page_url);
  message.payload = std::move(payload);
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window_label);
    // The document number is taken now, not when the loop delivers the call, so a commit in
    // between leaves the call carrying the older number.
    if (it != windows_.end()) message.document = it->second.document;
  }
  message.reply = [promise](bool ok, const std::string& json) { promise->set_value(IpcAnswer{ok, json}); };
  Status posted = post([this, message = std::move(message)]() mutable {
    if (callbacks_.ipc) callbacks_.ipc(std::move(message));
  });
  // When the loop has ended, the future is resolved at once with an error instead of waiting.
  if (!posted) promise->set_value(IpcAnswer{false, "\"the event loop has ended\""});
  return future;
}

void HeadlessBackend::answer_message_boxes_with(MessageBoxAnswer answer) {
  record([&] { message_box_answer_ = std::move(answer); });
}

void HeadlessBackend::hold_message_boxes() {
  record([&] { hold_boxes_ = true; });
}

// False unless hold_message_boxes() parked a callback that is still unanswered. The answer goes
// through queue_box_answer, so it runs ahead of queued tasks.
bool HeadlessBackend::answer_message_box(MessageBoxAnswer answer) {
  MessageBoxDone done;
  {
    std::lock_guard lock(mutex_);
    if (!open_box_done_) return false;
    done = std::move(open_box_done_);
    open_box_done_ = nullptr;
  }
  queue_box_answer(std::move(done), std::move(answer));
  return true;
}

// Stays true from the moment the box opens until its answer task runs on the loop, not just until
// answer_message_box is called.
bool HeadlessBackend::message_box_open() const {
  std::lock_guard lock(mutex_);
  return modal_open_;
}

void HeadlessBackend::answer_folder_pickers_with(std::optional<std::filesystem::path> answer) {
  record([&] { folder_answer_ = std::move(answer); });
}

// Like the getters below, returns a copy taken under the lock, so it can be read while the loop
// runs; an unknown label gives an empty list.
std::vector<std::string> HeadlessBackend::scripts(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? std::vector<std::string>{} : it->second.scripts;
}

std::vector<std::string> HeadlessBackend::navigations(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? std::vector<std::string>{} : it->second.navigations;
}

std::vector<MessageBoxSpec> HeadlessBackend::message_boxes() const {
  std::lock_guard lock(mutex_);
  return message_boxes_;
}

std::vector<FolderPickerSpec> HeadlessBackend::folder_pickers() const {
  std::lock_guard lock(mutex_);
  return folder_pickers_;
}

std::vector<std::string> HeadlessBackend::windows_created() const {
  std::lock_guard lock(mutex_);
  return created_order_;
}

std::optional<Menu> HeadlessBackend::menu() const {
  std::lock_guard lock(mutex_);
  return menu_;
}

bool HeadlessBackend::window_open(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.open;
}

// False before run() starts and after quit().
bool HeadlessBackend::running() const {
  std::lock_guard lock(mutex_);
  return loop_started_ && !quit_;
}

int HeadlessBackend::drag_requests(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? 0 : it->second.drags;
}

int HeadlessBackend::maximize_toggles(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? 0 : it->second.maximize_toggles;
}

// ready() is called without the lock, so it may use the test API, which locks mutex_. Each pass
// sleeps until a notify or at most 20 ms; with a 100 ms timeout that is at least five checks, plus
// a final one after the deadline.
bool HeadlessBackend::wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  while (true) {
    lock.unlock();
    bool done = ready();
    lock.lock();
    if (done) return true;
    // Re-check at least every 20 ms: some conditions change outside this backend.
    if (changed_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      return ready();
    }
  }
}

}  // namespace fw::headless
