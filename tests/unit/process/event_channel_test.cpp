// The event channel holds output lines back instead of piling them up.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "framework/process/event_channel.hpp"

namespace fw::process {
namespace {

using namespace std::chrono_literals;

TEST(EventChannel, AProducerOfLinesWaitsWhileTheChannelIsFullAndGoesOnWhenRead) {
  EventChannel channel(1);
  std::atomic<std::size_t> pushed{0};
  const std::size_t total = EventChannel::kMaxQueuedLines + 10;
  std::thread producer([&] {
    for (std::size_t i = 0; i < total; ++i) {
      channel.push(CommandEvent::stdout_line(std::to_string(i)));
      pushed = i + 1;
    }
    channel.push(CommandEvent::terminated(0, std::nullopt));
    channel.producer_done();
  });
  // The producer stops at the limit until somebody reads.
  while (pushed.load() < EventChannel::kMaxQueuedLines) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pushed.load(), EventChannel::kMaxQueuedLines);

  std::size_t lines = 0;
  bool terminated = false;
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
  channel.push(CommandEvent::terminated(std::nullopt, 9));  // must not block
  channel.producer_done();
  channel.producer_done();
  std::size_t count = 0;
  while (channel.recv()) ++count;
  EXPECT_EQ(count, EventChannel::kMaxQueuedLines + 1);
}

TEST(EventChannel, ALineLargerThanTheByteLimitStillPassesOnItsOwn) {
  EventChannel channel(1);
  std::thread producer([&] {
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

}  // namespace
}  // namespace fw::process
