#include "src/server/readiness_wait.hpp"

#include <gtest/gtest.h>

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
