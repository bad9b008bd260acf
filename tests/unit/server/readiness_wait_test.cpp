#include "src/server/readiness_wait.hpp"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>

#include "src/server/port_reservation.hpp"

namespace brivel {
namespace {

using namespace std::chrono_literals;

TEST(ReadinessWait, ReadyAndAcceptingSucceeds) {
  auto listener = reserve_loopback_port(0);
  ASSERT_TRUE(listener) << listener.error();
  ServerOutput output;
  output.ready = true;
  EXPECT_TRUE(wait_for_readiness(output, listener->port(), 5s));
}

TEST(ReadinessWait, NoConnectionIsTriedBeforeTheMarker) {
  // A listener is there, but the server never said it was ready: the wait runs out.
  auto listener = reserve_loopback_port(0);
  ASSERT_TRUE(listener) << listener.error();
  ServerOutput output;
  EXPECT_FALSE(wait_for_readiness(output, listener->port(), 400ms));
}

TEST(ReadinessWait, AStopRequestEndsTheWait) {
  // A server that stays silent would keep the wait for its whole deadline; an exit asks the
  // launch thread to stop and the wait gives up at its next poll.
  auto listener = reserve_loopback_port(0);
  ASSERT_TRUE(listener) << listener.error();
  ServerOutput output;
  std::stop_source exit;
  std::latch waiting(1);
  std::future<bool> result = std::async(std::launch::async, [&] {
    waiting.count_down();
    return wait_for_readiness(output, listener->port(), std::chrono::hours(1), exit.get_token());
  });
  waiting.wait();
  exit.request_stop();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << "still waiting after the stop request";
  EXPECT_FALSE(result.get());
}

TEST(ReadinessWait, MarkerWithoutAListenerRunsOut) {
  auto free_port = reserve_loopback_port(0);
  ASSERT_TRUE(free_port) << free_port.error();
  std::uint16_t port = free_port->port();
  free_port->release();
  ServerOutput output;
  output.ready = true;
  EXPECT_FALSE(wait_for_readiness(output, port, 400ms));
}

TEST(ReadinessWait, AlreadyExitedFailsAtOnce) {
  ServerOutput output;
  output.exited = true;
  output.ready = true;
  EXPECT_FALSE(wait_for_readiness(output, 1, 60s));
}

TEST(ReadinessWait, AnExitDuringTheWaitEndsIt) {
  ServerOutput output;
  std::latch waiting(1);
  std::thread watcher([&] {
    waiting.wait();
    output.exited = true;
  });
  waiting.count_down();
  // Without the exit this would take a minute; the test's own time-out catches a hang.
  EXPECT_FALSE(wait_for_readiness(output, 1, 60s));
  watcher.join();
}

TEST(ReadinessWait, ReadinessAnnouncedLaterIsNoticed) {
  auto listener = reserve_loopback_port(0);
  ASSERT_TRUE(listener) << listener.error();
  ServerOutput output;
  std::thread announcer([&] { output.ready = true; });
  EXPECT_TRUE(wait_for_readiness(output, listener->port(), 60s));
  announcer.join();
}

TEST(ProbeLoopbackPort, RefusedIsAnError) {
  auto free_port = reserve_loopback_port(0);
  ASSERT_TRUE(free_port) << free_port.error();
  std::uint16_t port = free_port->port();
  free_port->release();
  auto probed = probe_loopback_port(port, 500ms);
  ASSERT_FALSE(probed);
  EXPECT_NE(probed.error().find("Connection refused"), std::string::npos) << probed.error();
}

}  // namespace
}  // namespace brivel
