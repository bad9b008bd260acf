#include "framework/headless/headless_backend.hpp"

namespace fw::headless {

// ---- HeadlessWindow -----------------------------------------------------------------------

HeadlessWindow::HeadlessWindow(HeadlessBackend& backend, WindowConfig config)
    : backend_(backend), config_(std::move(config)) {}

Status HeadlessWindow::eval(std::string script) {
  std::string label = config_.label;
  HeadlessBackend* backend = &backend_;
  return backend_.post([backend, label, script = std::move(script)] {
    backend->record([&] {
      auto it = backend->windows_.find(label);
      if (it != backend->windows_.end() && it->second.open) it->second.scripts.push_back(script);
    });
  });
}

Status HeadlessWindow::navigate(std::string url) {
  std::string label = config_.label;
  HeadlessBackend* backend = &backend_;
  return backend_.post([backend, label, url = std::move(url)] {
    backend->record([&] {
      auto it = backend->windows_.find(label);
      if (it == backend->windows_.end() || !it->second.open) return;
      it->second.navigations.push_back(url);
      it->second.url = url;
    });
  });
}

Result<std::string> HeadlessWindow::url() const {
  std::lock_guard lock(backend_.mutex_);
  auto it = backend_.windows_.find(config_.label);
  if (it == backend_.windows_.end()) return fail("window not found");
  return it->second.url;
}

Status HeadlessWindow::close() {
  std::string label = config_.label;
  HeadlessBackend* backend = &backend_;
  return backend_.post([backend, label] { backend->handle_close_request(label); });
}

Status HeadlessWindow::start_dragging() {
  backend_.record([&] { backend_.windows_[config_.label].drags++; });
  return {};
}

Status HeadlessWindow::toggle_maximize() {
  backend_.record([&] { backend_.windows_[config_.label].maximize_toggles++; });
  return {};
}

// ---- HeadlessBackend ----------------------------------------------------------------------

HeadlessBackend::HeadlessBackend() : main_thread_(std::this_thread::get_id()) {}

Status HeadlessBackend::init(const Context&, BackendCallbacks callbacks) {
  std::lock_guard lock(mutex_);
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
    tasks_.push_front(std::move(on_ready));
  }
  changed_.notify_all();
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
      if (quit_) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
  changed_.notify_all();
}

void HeadlessBackend::quit() {
  std::lock_guard lock(mutex_);
  quit_ = true;
  tasks_.clear();
  changed_.notify_all();
}

Status HeadlessBackend::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (quit_) return fail("the event loop has ended");
    tasks_.push_back(std::move(task));
  }
  changed_.notify_all();
  return {};
}

bool HeadlessBackend::on_main_thread() const {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == main_thread_;
}

Result<std::shared_ptr<WebviewWindow>> HeadlessBackend::create_window(const WindowConfig& config, const Menu* menu) {
  record([&] {
    WindowRecord window;
    window.url = config.url;
    windows_[config.label] = std::move(window);
    created_order_.push_back(config.label);
    if (menu) menu_ = *menu;
  });
  return std::shared_ptr<WebviewWindow>(std::make_shared<HeadlessWindow>(*this, config));
}

void HeadlessBackend::destroy_windows() {
  record([&] {
    for (auto& [label, window] : windows_) window.open = false;
  });
}

MessageBoxAnswer HeadlessBackend::message_box(const MessageBoxSpec& spec) {
  MessageBoxAnswer answer;
  record([&] {
    message_boxes_.push_back(spec);
    answer = message_box_answer_;
  });
  return answer;
}

void HeadlessBackend::pick_folder(const FolderPickerSpec& spec,
                                  std::function<void(std::optional<std::filesystem::path>)> done) {
  std::optional<std::filesystem::path> answer;
  record([&] {
    folder_pickers_.push_back(spec);
    answer = folder_answer_;
  });
  // Answer later, as a real picker would once the user closes it.
  (void)post([done = std::move(done), answer] { done(answer); });
}

void HeadlessBackend::record(const std::function<void()>& change) {
  {
    std::lock_guard lock(mutex_);
    change();
  }
  changed_.notify_all();
}

void HeadlessBackend::handle_close_request(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second.open) return;
  }
  if (callbacks_.close_requested && callbacks_.close_requested(label)) return;
  record([&] { windows_[label].open = false; });
  if (callbacks_.destroyed) callbacks_.destroyed(label);
}

void HeadlessBackend::fail_init_with(std::string error) {
  std::lock_guard lock(mutex_);
  init_error_ = std::move(error);
}

void HeadlessBackend::fire_close_requested(const std::string& label) {
  (void)post([this, label] { handle_close_request(label); });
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

std::future<IpcAnswer> HeadlessBackend::fire_ipc(const std::string& window_label, std::string payload,
                                                 std::string page_url, bool from_packaged_page, bool top_frame) {
  auto promise = std::make_shared<std::promise<IpcAnswer>>();
  auto future = promise->get_future();
  IpcMessage message;
  message.window_label = window_label;
  message.webview_label = window_label;
  message.top_frame = top_frame;
  message.from_packaged_page = from_packaged_page;
  message.page_url = std::move(page_url);
  message.payload = std::move(payload);
  message.reply = [promise](bool ok, const std::string& json) { promise->set_value(IpcAnswer{ok, json}); };
  Status posted = post([this, message = std::move(message)]() mutable {
    if (callbacks_.ipc) callbacks_.ipc(std::move(message));
  });
  if (!posted) promise->set_value(IpcAnswer{false, "\"the event loop has ended\""});
  return future;
}

void HeadlessBackend::answer_message_boxes_with(MessageBoxAnswer answer) {
  record([&] { message_box_answer_ = std::move(answer); });
}

void HeadlessBackend::answer_folder_pickers_with(std::optional<std::filesystem::path> answer) {
  record([&] { folder_answer_ = std::move(answer); });
}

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

namespace fw {
std::unique_ptr<Backend> make_default_backend() { return std::make_unique<headless::HeadlessBackend>(); }
}  // namespace fw
