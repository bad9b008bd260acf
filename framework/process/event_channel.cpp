#include "framework/process/event_channel.hpp"

namespace fw::process {

EventChannel::EventChannel(int producers) : producers_(producers) {}

namespace {
bool is_line(const CommandEvent& event) {
  return event.kind == CommandEvent::Kind::Stdout || event.kind == CommandEvent::Kind::Stderr;
}
}  // namespace

std::optional<CommandEvent> EventChannel::pop_locked() {
  if (events_.empty()) return std::nullopt;
  CommandEvent event = std::move(events_.front());
  events_.pop_front();
  if (is_line(event)) {
    --queued_lines_;
    queued_bytes_ -= event.data.size();
    room_.notify_all();
  }
  return event;
}

void EventChannel::wait_for_room(std::unique_lock<std::mutex>& lock) {
  // An empty queue always takes the next batch, however large its lines are.
  room_.wait(lock, [this] {
    return queued_lines_ == 0 || (queued_lines_ < kMaxQueuedLines && queued_bytes_ < kMaxQueuedBytes);
  });
}

std::optional<CommandEvent> EventChannel::recv() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return !events_.empty() || producers_ == 0; });
  return pop_locked();
}

std::optional<CommandEvent> EventChannel::recv_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, timeout, [this] { return !events_.empty() || producers_ == 0; });
  return pop_locked();
}

std::optional<CommandEvent> EventChannel::try_recv() {
  std::lock_guard lock(mutex_);
  return pop_locked();
}

bool EventChannel::closed() const {
  std::lock_guard lock(mutex_);
  return producers_ == 0 && events_.empty();
}

void EventChannel::push(CommandEvent event) {
  {
    std::unique_lock lock(mutex_);
    if (is_line(event)) {
      wait_for_room(lock);
      ++queued_lines_;
      queued_bytes_ += event.data.size();
    }
    events_.push_back(std::move(event));
  }
  ready_.notify_all();
}

void EventChannel::push_all(std::vector<CommandEvent>& events) {
  if (events.empty()) return;
  {
    std::unique_lock lock(mutex_);
    wait_for_room(lock);
    for (auto& event : events) {
      if (is_line(event)) {
        ++queued_lines_;
        queued_bytes_ += event.data.size();
      }
      events_.push_back(std::move(event));
    }
  }
  events.clear();
  ready_.notify_all();
}

void EventChannel::producer_done() {
  {
    std::lock_guard lock(mutex_);
    if (producers_ > 0) --producers_;
  }
  ready_.notify_all();
}

}  // namespace fw::process
