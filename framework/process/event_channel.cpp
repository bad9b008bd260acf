/*
 * A bounded queue between producers and consumers. Only output pieces count against the limits:
 * add_locked raises the counters, and pop_locked lowers them and releases paused producers.
 * Blocking pushers are released through room_, and asynchronous ones through on_room_ callbacks
 * that run after the lock is dropped. Blocking consumers wait on ready_. The single asynchronous
 * receiver is parked in receiver_ and handed to a runtime task by wake_receiver after each change.
 */
#include "framework/process/event_channel.hpp"

#include <utility>

namespace fw::process {

EventChannel::EventChannel(int producers) : producers_(producers) {}

namespace {

bool is_line(const CommandEvent& event) {
  return event.kind == CommandEvent::Kind::Stdout || event.kind == CommandEvent::Kind::Stderr;
}

void call_all(std::vector<std::function<void()>>& callbacks) {
  for (auto& callback : callbacks) callback();
}

}  // namespace

// With 1023 pieces of 10 bytes queued, one more is taken (making 1024), then producers wait. A
// single 2 MiB piece entering an empty queue passes, and nothing else enters until it is taken.
bool EventChannel::has_room_locked() const {
  // An empty queue always takes the next piece, however large it is.
  return queued_lines_ == 0 || (queued_lines_ < kMaxQueuedLines && queued_bytes_ < kMaxQueuedBytes);
}

std::optional<CommandEvent> EventChannel::pop_locked(RoomCallbacks& wake) {
  if (events_.empty()) return std::nullopt;
  CommandEvent event = std::move(events_.front());
  events_.pop_front();
  if (is_line(event)) {
    --queued_lines_;
    queued_bytes_ -= event.data.size();
    // Every popped piece wakes blocked pushers; each one re-checks has_room_locked before going
    // on.
    room_.notify_all();
    // Half drained before a paused producer goes on: it then fills a good part of the queue
    // per wake-up instead of one piece.
    if (!on_room_.empty() && queued_lines_ <= kMaxQueuedLines / 2 && queued_bytes_ <= kMaxQueuedBytes / 2) {
      // Swapping hands all callbacks to the caller and empties on_room_, so each one runs once.
      // The callers run them after unlocking, since calling them under mutex_ would deadlock any
      // callback that re-enters the channel.
      wake.swap(on_room_);
    }
  }
  return event;
}

void EventChannel::add_locked(CommandEvent event) {
  if (is_line(event)) {
    ++queued_lines_;
    queued_bytes_ += event.data.size();
  }
  events_.push_back(std::move(event));
}

void EventChannel::wake_receiver(std::unique_lock<std::mutex>& lock) {
  // A receiver is still woken when producers_ is zero and the queue is empty, so it gets its
  // final, empty batch.
  if (!receiver_ || (events_.empty() && producers_ > 0)) {
    lock.unlock();
    return;
  }
  // The receiver is moved out before unlocking, so one receive_async leads to at most one task at
  // a time.
  Receiver receiver = std::move(*receiver_);
  receiver_.reset();
  lock.unlock();
  // The task takes the events when it runs, so that whatever arrives meanwhile goes with them.
  receiver.runtime.spawn(
      [self = shared_from_this(), runtime = receiver.runtime, handler = std::move(receiver.handler)]() mutable {
        std::shared_ptr<EventChannel> channel = std::move(self);
        std::vector<CommandEvent> events = channel->take_all();
        if (events.empty() && !channel->closed()) {
          // Somebody else received them first; wait for the next.
          channel->receive_async(std::move(runtime), std::move(handler));
          return;
        }
        // The receiver alone decides how long the channel lives from here.
        channel.reset();
        handler(std::move(events));
      });
}

std::vector<CommandEvent> EventChannel::take_all() {
  std::vector<CommandEvent> taken;
  RoomCallbacks wake;
  {
    std::lock_guard lock(mutex_);
    taken.reserve(events_.size());
    while (auto event = pop_locked(wake)) taken.push_back(std::move(*event));
  }
  call_all(wake);
  return taken;
}

void EventChannel::wait_for_room(std::unique_lock<std::mutex>& lock) {
  room_.wait(lock, [this] { return has_room_locked(); });
}

std::optional<CommandEvent> EventChannel::recv() {
  RoomCallbacks wake;
  std::optional<CommandEvent> event;
  {
    std::unique_lock lock(mutex_);
    // The wait ends when an event arrives or the last producer is done. In the latter case, with
    // the queue empty, pop_locked gives nullopt.
    ready_.wait(lock, [this] { return !events_.empty() || producers_ == 0; });
    event = pop_locked(wake);
  }
  call_all(wake);
  return event;
}

std::optional<CommandEvent> EventChannel::recv_for(std::chrono::milliseconds timeout) {
  RoomCallbacks wake;
  std::optional<CommandEvent> event;
  {
    std::unique_lock lock(mutex_);
    // After a time-out, pop_locked finds the queue empty and returns nullopt while producers are
    // still active.
    ready_.wait_for(lock, timeout, [this] { return !events_.empty() || producers_ == 0; });
    event = pop_locked(wake);
  }
  call_all(wake);
  return event;
}

std::optional<CommandEvent> EventChannel::try_recv() {
  RoomCallbacks wake;
  std::optional<CommandEvent> event;
  {
    std::lock_guard lock(mutex_);
    event = pop_locked(wake);
  }
  call_all(wake);
  return event;
}

bool EventChannel::closed() const {
  std::lock_guard lock(mutex_);
  return producers_ == 0 && events_.empty();
}

void EventChannel::receive_async(RuntimeHandle runtime, std::function<void(std::vector<CommandEvent>)> handler) {
  std::unique_lock lock(mutex_);
  receiver_.emplace(Receiver{std::move(runtime), std::move(handler)});
  wake_receiver(lock);
}

void EventChannel::push(CommandEvent event) {
  std::unique_lock lock(mutex_);
  // Only output pieces wait for room; errors and terminations go straight in.
  if (is_line(event)) wait_for_room(lock);
  add_locked(std::move(event));
  ready_.notify_all();
  wake_receiver(lock);
}

void EventChannel::push_all(std::vector<CommandEvent>& events) {
  if (events.empty()) return;
  std::unique_lock lock(mutex_);
  // Room is checked once for the whole batch. With room for one piece, a batch of 10 goes in
  // together and leaves queued_lines_ above the limit until it is drained.
  wait_for_room(lock);
  for (auto& event : events) add_locked(std::move(event));
  events.clear();
  ready_.notify_all();
  wake_receiver(lock);
}

bool EventChannel::try_push(CommandEvent&& event, const std::function<void()>& on_room) {
  std::unique_lock lock(mutex_);
  // The event is not queued here and stays with the producer; the stored callback runs when a pop
  // drains the queue to half.
  if (is_line(event) && !has_room_locked()) {
    on_room_.push_back(on_room);
    return false;
  }
  add_locked(std::move(event));
  ready_.notify_all();
  wake_receiver(lock);
  return true;
}

void EventChannel::push_now(CommandEvent event) {
  std::unique_lock lock(mutex_);
  // There is no room check, but a line piece still raises the counters and so delays later pushes
  // until it is taken.
  add_locked(std::move(event));
  ready_.notify_all();
  wake_receiver(lock);
}

void EventChannel::producer_done() {
  std::unique_lock lock(mutex_);
  // At zero, blocked recv() calls wake and a parked asynchronous receiver gets its last batch.
  if (producers_ > 0) --producers_;
  ready_.notify_all();
  wake_receiver(lock);
}

}  // namespace fw::process
