#include "src/server/readiness_wait.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "framework/base/os_error.hpp"
#include "framework/base/unique_fd.hpp"

namespace brivel {

fw::Status probe_loopback_port(std::uint16_t port, std::chrono::milliseconds timeout) {
  using fw::os_error_text;
  fw::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) return fw::fail(os_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return {};
  if (errno != EINPROGRESS) return fw::fail(os_error_text(errno));
  auto until = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fw::fail("connection timed out");
    pollfd waiting{socket.get(), POLLOUT, 0};
    int polled = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (polled < 0) {
      if (errno == EINTR) continue;
      return fw::fail(os_error_text(errno));
    }
    if (polled == 0) return fw::fail("connection timed out");
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return fw::fail(os_error_text(errno));
    if (error != 0) return fw::fail(os_error_text(error));
    return {};
  }
}

bool wait_for_readiness(const ServerOutput& output, std::uint16_t port, std::chrono::milliseconds deadline,
                        std::stop_token stop) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  if (output.exited.load()) return false;
  while (true) {
    // Checked at every poll: an exit waits at most one poll (and one probe) for this thread.
    if (stop.stop_requested()) return false;
    // Connections are tried only once the server has said it is ready: before that the port
    // may still be unbound, and a refused probe says nothing.
    const bool ready = output.ready.load();
    if (ready && probe_loopback_port(port, kReadinessProbeTimeout)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    output.wait_for_news(kReadinessPoll, ready);
    if (output.exited.load() || stop.stop_requested()) return false;
  }
}

}  // namespace brivel
