// The loopback port of one launch, held by a listening socket until the server is about to
// take it over. A PortReservation is owned by one thread (the launch thread).
#pragma once

#include <cstdint>

#include "framework/base/result.hpp"
#include "framework/base/unique_fd.hpp"

namespace brivel {

// The ports tried first, in ascending order; the last one tried is 41749.
inline constexpr std::uint16_t kFirstServerPort = 41730;
inline constexpr int kServerPortCount = 20;

class PortReservation {
 public:
  PortReservation(fw::UniqueFd socket, std::uint16_t port) : socket_(std::move(socket)), port_(port) {}

  std::uint16_t port() const { return port_; }
  bool held() const { return static_cast<bool>(socket_); }
  // The listening socket while held (-1 after release).
  int fd() const { return socket_.get(); }
  // Closes the socket, so that the server can bind the port.
  void release() { socket_.reset(); }

 private:
  fw::UniqueFd socket_;
  std::uint16_t port_;
};

// The first of the server ports that binds on 127.0.0.1, or else a port the system assigns.
// A port with a live listener is skipped; one in TIME_WAIT is taken (SO_REUSEADDR, as the
// server's own listen binds).
fw::Result<PortReservation> reserve_server_port();

// A listening TCP socket on 127.0.0.1:`port` (0: a port the system assigns).
fw::Result<PortReservation> reserve_loopback_port(std::uint16_t port);

}  // namespace brivel
