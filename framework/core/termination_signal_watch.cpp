#include "framework/core/termination_signal_watch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "framework/base/os_error.hpp"
#include "framework/core/event_loop.hpp"

namespace fw {
namespace {

static_assert(kTerminationSignals.size() == 3, "previous_ keeps one disposition per termination signal");
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "the handler reads these atomics");

// Where the handler writes: the live watch's write end, or -1. And the process that started
// the watch: a child between fork and exec keeps the handler and the descriptor, and must not
// report its own signals as the parent's.
std::atomic<int> g_write_end{-1};
std::atomic<pid_t> g_owner{0};

extern "C" void note_delivery(int signal) {
  int saved_errno = errno;
  int fd = g_write_end.load();
  if (fd >= 0 && ::getpid() == g_owner.load()) {
    unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe (tens of thousands of unread deliveries) drops this one: the loop has
    // plenty to act on already.
    (void)!::write(fd, &number, 1);
  }
  errno = saved_errno;
}

}  // namespace

Result<std::unique_ptr<TerminationSignalWatch>> TerminationSignalWatch::start() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return fail("cannot make the signal pipe: " + os_error_text(errno));
  UniqueFd read_end(ends[0]), write_end(ends[1]);
  int expected = -1;
  if (!g_write_end.compare_exchange_strong(expected, write_end.get())) return fail("signals are watched already");
  g_owner = ::getpid();
  std::unique_ptr<TerminationSignalWatch> watch(new TerminationSignalWatch(std::move(read_end), std::move(write_end)));
  struct sigaction action {};
  action.sa_handler = note_delivery;
  // Restarted system calls: other threads never see EINTR because of a signal meant for the loop.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kTerminationSignals.size(); ++i) {
    (void)::sigaction(kTerminationSignals[i], &action, &watch->previous_[i]);
  }
  return watch;
}

TerminationSignalWatch::TerminationSignalWatch(UniqueFd read_end, UniqueFd write_end)
    : read_end_(std::move(read_end)), write_end_(std::move(write_end)) {}

TerminationSignalWatch::~TerminationSignalWatch() {
  for (std::size_t i = 0; i < kTerminationSignals.size(); ++i) {
    (void)::sigaction(kTerminationSignals[i], &previous_[i], nullptr);
  }
  g_write_end = -1;
}

std::vector<int> TerminationSignalWatch::take() {
  std::vector<int> delivered;
  unsigned char buffer[64];
  while (true) {
    ssize_t got = ::read(read_end_.get(), buffer, sizeof buffer);
    if (got > 0) {
      delivered.insert(delivered.end(), buffer, buffer + got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;  // EAGAIN: nothing more waits
  }
  return delivered;
}

}  // namespace fw
