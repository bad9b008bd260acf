// The queue through which a sidecar's reader and waiter threads hand its events to one or
// more consumers, in the order they were produced per stream.
//
// Threading: every method is safe from any thread. The channel closes when each of its
// producers has called producer_done(); receivers then get the remaining events and, after
// the last, nullopt.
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

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<CommandEvent> events_;
  int producers_;
};

}  // namespace fw::process
