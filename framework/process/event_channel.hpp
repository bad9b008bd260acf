// The queue through which a sidecar's watch hands its events to a consumer, in the order
// they were produced per stream.
//
// Threading: every method is safe from any thread. The channel closes when each of its
// producers has called producer_done(); receivers then get the remaining events and, after
// the last, nothing.
//
// Output pieces are held back, not piled up: at most kMaxQueuedLines pieces or about
// kMaxQueuedBytes of them wait in the channel (a piece larger than the byte limit passes on
// its own). A producer then waits for a receiver: a plain thread in push(), an asynchronous
// producer by not reading until its on_room callback says so. A child that writes faster
// than the shell relays then waits on its own full pipe, and the shell's memory stays flat.
// Errors and the termination never wait. So a consumer must read until the channel closes.
//
// A consumer either blocks (recv and its variants) or receives asynchronously
// (receive_async); the latter needs the channel to be owned by a std::shared_ptr.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "framework/process/command_event.hpp"
#include "framework/runtime/runtime.hpp"

namespace fw::process {

class EventChannel : public std::enable_shared_from_this<EventChannel> {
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

  // Calls `handler` once, as a task on `runtime`, with every event waiting when the task
  // runs (at least one), or with none once the channel is closed and drained. Returns at
  // once; no thread waits meanwhile. One asynchronous receive at a time; a runtime that has
  // shut down drops `handler` unrun.
  void receive_async(RuntimeHandle runtime, std::function<void(std::vector<CommandEvent>)> handler);

  // Producer side, for a plain thread: an output piece waits here while the channel is full.
  void push(CommandEvent event);
  void push_all(std::vector<CommandEvent>& events);  // moves them in, leaves `events` empty

  // Producer side, never waiting: queues `event` and returns true, unless it is an output
  // piece and the channel is full; then `event` is left as it was, false is returned, and
  // (a copy of) `on_room` is called once, on a receiving thread, when the channel has
  // drained to half.
  bool try_push(CommandEvent&& event, const std::function<void()>& on_room);

  // Queues `event` at once, whatever the channel holds: for the few events that close a
  // stream (the end of its last line, an error, the termination).
  void push_now(CommandEvent event);

  void producer_done();

 private:
  using RoomCallbacks = std::vector<std::function<void()>>;

  bool has_room_locked() const;
  std::optional<CommandEvent> pop_locked(RoomCallbacks& wake);
  void add_locked(CommandEvent event);
  // Hands the waiting asynchronous receiver, if any, its task; called after a change that
  // may let it run.
  void wake_receiver(std::unique_lock<std::mutex>& lock);
  std::vector<CommandEvent> take_all();
  // Waits (with `lock` held on entry and exit) until the queue has room for output pieces.
  void wait_for_room(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::size_t queued_lines_ = 0;
  std::size_t queued_bytes_ = 0;
  std::deque<CommandEvent> events_;
  int producers_;
  RoomCallbacks on_room_;
  struct Receiver {
    RuntimeHandle runtime;
    std::function<void(std::vector<CommandEvent>)> handler;
  };
  std::optional<Receiver> receiver_;
};

}  // namespace fw::process
