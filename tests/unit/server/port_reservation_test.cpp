#include "src/server/port_reservation.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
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
  // A live listener refuses the bind, even though reservations allow address reuse.
  auto second = reserve_loopback_port(first->port());
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("os error 98"), std::string::npos) << second.error();
  std::uint16_t port = first->port();
  first->release();
  EXPECT_FALSE(first->held());
  auto again = reserve_loopback_port(port);
  EXPECT_TRUE(again) << again.error();
}

// Leaves `port` with a connection in TIME_WAIT on the listening side, as a killed server
// leaves its port: the accepted side closes first, then the listener goes.
void leave_in_time_wait(PortReservation& listener) {
  fw::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(client);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(listener.port());
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  fw::UniqueFd accepted(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted);
  accepted.reset();  // the server side closes first and so keeps the TIME_WAIT
  char byte;
  ASSERT_EQ(::read(client.get(), &byte, 1), 0);  // the client sees the end
  client.reset();
  listener.release();
}

bool in_time_wait(std::uint16_t port) {
  // /proc/net/tcp: local address as hex "0100007F:PORT", state 06 is TIME_WAIT.
  std::ifstream table("/proc/net/tcp");
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, from, to, state;
    fields >> slot >> from >> to >> state;
    if (from == local && state == "06") return true;
  }
  return false;
}

TEST(PortReservation, APortInTimeWaitIsFreeForTheNextServer) {
  auto listener = reserve_loopback_port(0);
  ASSERT_TRUE(listener) << listener.error();
  std::uint16_t port = listener->port();
  leave_in_time_wait(*listener);
  ASSERT_TRUE(in_time_wait(port));
  // The same port again, so that a restarted or relaunched server keeps its origin.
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
