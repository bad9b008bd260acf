#include "src/server/port_reservation.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tests/unit/server/server_test_support.hpp"

namespace brivel {
namespace {

bool in_server_range(std::uint16_t port) {
  return port >= kFirstServerPort && port < kFirstServerPort + kServerPortCount;
}

TEST(PortReservation, SystemAssignedPortWhenAskedForZero) {
  auto reserved = reserve_loopback_port(0);
  ASSERT_TRUE(reserved) << reserved.error();
  EXPECT_NE(reserved->port(), 0);
  EXPECT_TRUE(reserved->held());
}

TEST(PortReservation, AHeldPortIsReallyTaken) {
  auto first = reserve_loopback_port(0);
  ASSERT_TRUE(first) << first.error();
  // Without SO_REUSEADDR a second bind must fail while the first socket holds the port.
  auto second = reserve_loopback_port(first->port());
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("os error 98"), std::string::npos) << second.error();
  std::uint16_t port = first->port();
  first->release();
  EXPECT_FALSE(first->held());
  auto again = reserve_loopback_port(port);
  EXPECT_TRUE(again) << again.error();
}

TEST(PortReservation, AllServerPortsTakenGivesASystemAssignedPort) {
  server_test::LaunchLock launch_lock;
  std::vector<PortReservation> holders = server_test::hold_server_ports();
  auto reserved = reserve_server_port();
  ASSERT_TRUE(reserved) << reserved.error();
  EXPECT_FALSE(in_server_range(reserved->port())) << reserved->port();
  EXPECT_NE(reserved->port(), kFirstServerPort + kServerPortCount) << "41750 is never tried";
  EXPECT_NE(reserved->port(), 0);
}

TEST(PortReservation, TheFirstFreeServerPortWins) {
  server_test::LaunchLock launch_lock;
  auto first = reserve_server_port();
  ASSERT_TRUE(first) << first.error();
  if (!in_server_range(first->port())) GTEST_SKIP() << "every server port is in use on this machine";
  // With the winner held, the next reservation takes a later port of the range or, at the
  // end of it, a system-assigned one; never the held one.
  auto second = reserve_server_port();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(second->port(), first->port());
  if (in_server_range(second->port())) {
    EXPECT_GT(second->port(), first->port());
  }
}

}  // namespace
}  // namespace brivel
