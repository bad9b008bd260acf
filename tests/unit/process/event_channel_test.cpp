// The event channel holds output pieces back instead of piling them up, for waiting and for
// non-waiting producers, and hands them to blocking and asynchronous receivers.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "framework/process/event_channel.hpp"

namespace fw::process {
namespace {

using namespace std::chrono_literals;

TEST(EventChannel, AProducerOfLinesWaitsWhileTheChannelIsFullAndGoesOnWhenRead) {
  EventChannel channel(1);
  std::atomic<std::size_t> pushed{0};
  // Ten past the line limit, so the producer must stop and then go on once lines are read.
  const std::size_t total = EventChannel::kMaxQueuedLines + 10;
  std::thread producer([&] {
    for (std::size_t i = 0; i < total; ++i) {
      channel.push(CommandEvent::stdout_line(std::to_string(i)));
      pushed = i + 1;
    }
    // Termination comes after every line, and producer_done lets the receive loop end.
    channel.push(CommandEvent::terminated(0, std::nullopt));
    channel.producer_done();
  });
  // The producer stops at the limit until somebody reads.
  while (pushed.load() < EventChannel::kMaxQueuedLines) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pushed.load(), EventChannel::kMaxQueuedLines);

  std::size_t lines = 0;
  bool terminated = false;
  // recv yields nothing once the producer is done and the queue is drained.
  while (auto event = channel.recv()) {
    if (event->kind == CommandEvent::Kind::Stdout) {
      EXPECT_EQ(event->data, std::to_string(lines));  // in order, none lost
      ++lines;
    } else if (event->kind == CommandEvent::Kind::Terminated) {
      terminated = true;
    }
  }
  producer.join();
  EXPECT_EQ(lines, total);
  EXPECT_TRUE(terminated);
}

TEST(EventChannel, TheTerminationIsNeverHeldBackByAFullChannel) {
  EventChannel channel(2);
  for (std::size_t i = 0; i < EventChannel::kMaxQueuedLines; ++i) channel.push(CommandEvent::stderr_line("x"));
  // The queue is already at the line limit, yet this push returns at once.
  channel.push(CommandEvent::terminated(std::nullopt, 9));  // must not block
  channel.producer_done();
  channel.producer_done();
  std::size_t count = 0;
  while (channel.recv()) ++count;
  // Every stderr line plus the termination.
  EXPECT_EQ(count, EventChannel::kMaxQueuedLines + 1);
}

TEST(EventChannel, ALineLargerThanTheByteLimitStillPassesOnItsOwn) {
  EventChannel channel(1);
  std::thread producer([&] {
    // Twice the byte limit in one line goes through on its own rather than waiting for room that
    // can never come.
    channel.push(CommandEvent::stdout_line(std::string(EventChannel::kMaxQueuedBytes * 2, 'a')));
    channel.push(CommandEvent::stdout_line("after"));
    channel.producer_done();
  });
  auto first = channel.recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->data.size(), EventChannel::kMaxQueuedBytes * 2);
  auto second = channel.recv();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->data, "after");
  producer.join();
  EXPECT_FALSE(channel.recv());
}

TEST(EventChannel, ANonWaitingProducerIsRefusedWhenFullAndToldWhenHalfDrained) {
  EventChannel channel(1);
  std::atomic<int> told{0};
  std::function<void()> on_room = [&] { ++told; };
  std::size_t accepted = 0;
  while (channel.try_push(CommandEvent::stdout_piece(std::string(10, 'a'), true), on_room)) ++accepted;
  EXPECT_EQ(accepted, EventChannel::kMaxQueuedLines);
  // Errors and the events that close a stream still pass.
  channel.push_now(CommandEvent::stdout_piece("", false));
  EXPECT_TRUE(channel.try_push(CommandEvent::error("e"), on_room));

  // Reading up to half the line limit does not yet call on_room.
  for (std::size_t i = 0; i < EventChannel::kMaxQueuedLines / 2; ++i) {
    ASSERT_TRUE(channel.try_recv());
    EXPECT_EQ(told.load(), 0) << "told after " << i + 1 << " received";
  }
  // The next read is the first to call it.
  ASSERT_TRUE(channel.try_recv());
  EXPECT_EQ(told.load(), 1);
  while (channel.try_recv()) {
  }
  // Draining the rest does not call it again.
  EXPECT_EQ(told.load(), 1);  // once per refusal
}

TEST(EventChannel, TheByteLimitHoldsForNonWaitingProducersToo) {
  EventChannel channel(1);
  std::function<void()> on_room = [] {};
  std::size_t bytes = 0;
  while (channel.try_push(CommandEvent::stderr_piece(std::string(64 * 1024, 'b'), true), on_room)) bytes += 64 * 1024;
  EXPECT_GE(bytes, EventChannel::kMaxQueuedBytes);
  EXPECT_LT(bytes, EventChannel::kMaxQueuedBytes + 64 * 1024);
}

TEST(EventChannel, AnAsynchronousReceiverGetsWhatWaitsAsOneBatchThenTheEnd) {
  Runtime runtime(2, 0);
  auto channel = std::make_shared<EventChannel>(1);
  // Five lines wait before any receiver is set.
  for (int i = 0; i < 5; ++i) channel->push(CommandEvent::stdout_line(std::to_string(i)));

  std::promise<std::vector<CommandEvent>> first;
  // All five waiting lines arrive in one call of the handler.
  channel->receive_async(runtime.handle(), [&](std::vector<CommandEvent> events) { first.set_value(std::move(events)); });
  auto batch = first.get_future().get();
  ASSERT_EQ(batch.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(batch[i].data, std::to_string(i));

  // Nothing waits now: the receive is answered when an event comes, then when the channel closes.
  std::promise<std::vector<CommandEvent>> second;
  channel->receive_async(runtime.handle(), [&](std::vector<CommandEvent> events) { second.set_value(std::move(events)); });
  channel->push(CommandEvent::terminated(0, std::nullopt));
  auto last = second.get_future().get();
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].kind, CommandEvent::Kind::Terminated);

  std::promise<std::vector<CommandEvent>> third;
  channel->receive_async(runtime.handle(), [&](std::vector<CommandEvent> events) { third.set_value(std::move(events)); });
  channel->producer_done();
  // An empty batch after producer_done marks the end of the channel.
  EXPECT_TRUE(third.get_future().get().empty());
}

TEST(EventChannel, AReceiverOnARuntimeThatHasShutDownIsDroppedUnrun) {
  auto channel = std::make_shared<EventChannel>(1);
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watched = alive;
  bool ran = false;
  {
    Runtime runtime(1, 0);
    // The handler holds `alive`; the runtime is destroyed at the end of this block, before any
    // event arrives.
    channel->receive_async(runtime.handle(), [&ran, alive = std::move(alive)](std::vector<CommandEvent>) { ran = true; });
  }
  // The event comes after the runtime is gone, so the handler is dropped without running and its
  // captures are released.
  channel->push(CommandEvent::stdout_line("late"));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(watched.expired());  // what the handler held is released
}

}  // namespace
}  // namespace fw::process
