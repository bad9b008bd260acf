#include "src/server/port_reservation.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "framework/base/os_error.hpp"

namespace brivel {

fw::Result<PortReservation> reserve_loopback_port(std::uint16_t port) {
  fw::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return fw::fail(fw::os_error_text(errno));
  // As the server's own listen does: a port left in TIME_WAIT by an earlier server (killed,
  // or ended with the last run) is free for it, so the origin stays the same across restarts
  // and relaunches. A port with a live listener still refuses the bind.
  int reuse = 1;
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) {
    return fw::fail(fw::os_error_text(errno));
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.get(), SOMAXCONN) != 0) {
    return fw::fail(fw::os_error_text(errno));
  }
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return fw::fail(fw::os_error_text(errno));
  }
  return PortReservation(std::move(socket), ntohs(bound.sin_port));
}

fw::Result<PortReservation> reserve_server_port() {
  for (int offset = 0; offset < kServerPortCount; ++offset) {
    auto reserved = reserve_loopback_port(static_cast<std::uint16_t>(kFirstServerPort + offset));
    if (reserved) return reserved;
  }
  return reserve_loopback_port(0);
}

}  // namespace brivel
