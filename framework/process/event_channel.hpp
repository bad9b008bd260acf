// The queue through which a sidecar's reader and waiter threads hand its events to one or
// more consumers, in the order they were produced per stream.
//
// Threading: every method is safe from any thread. The channel closes when each of its
// producers has called producer_done(); receivers then get the remaining events and, after
// the last, nullopt.
//
// Output lines are held back, not piled up: while the channel holds kMaxQueuedLines lines or
// kMaxQueuedBytes of them, a producer of lines waits for a receiver. A child that writes
// faster than the shell relays then waits on its own full pipe, and the shell's memory stays
// flat. Errors and the termination never wait. So a consumer must read until the channel
// closes (the shell's watcher does).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "framework/process/command_event.hpp"

namespace fw::process {

class EventChannel {
 public:
  static constexpr std::size_t kMaxQueuedLines = 1024;
  static constexpr std::size_t kMaxQueuedBytes = 1024 * 1024;

  explicit EventChannel(int producers);
  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;

  // Blocks until an event is there (returns it) or the channel is closed and drained
  // (returns nullopt).
  std::optional<CommandEvent> recv();

  // Like recv(), but gives up after `timeout`; closed() tells a time-out from the end.
  std::optional<CommandEvent> recv_for(std::chrono::milliseconds timeout);

  // Returns an event if one is waiting, at once.
  std::optional<CommandEvent> try_recv();

  // True once the channel is closed and every event has been received.
  bool closed() const;

  // Producer side.
  void push(CommandEvent event);
  void push_all(std::vector<CommandEvent>& events);  // moves them in, leaves `events` empty
  void producer_done();

 private:
  std::optional<CommandEvent> pop_locked();
  // Waits (with `lock` held on entry and exit) until the queue has room for lines.
  void wait_for_room(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::size_t queued_lines_ = 0;
  std::size_t queued_bytes_ = 0;
  std::deque<CommandEvent> events_;
  int producers_;
};

}  // namespace fw::process
