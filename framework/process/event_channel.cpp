#include "framework/process/event_channel.hpp"

namespace fw::process {

EventChannel::EventChannel(int producers) : producers_(producers) {}

std::optional<CommandEvent> EventChannel::pop_locked() {
  if (events_.empty()) return std::nullopt;
  CommandEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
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
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  ready_.notify_one();
}

void EventChannel::push_all(std::vector<CommandEvent>& events) {
  if (events.empty()) return;
  {
    std::lock_guard lock(mutex_);
    for (auto& event : events) events_.push_back(std::move(event));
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
