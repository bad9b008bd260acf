#include "framework/base/write_all.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>

namespace fw {
namespace {

std::string pattern(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + i % 23);
  return data;
}

std::string read_all(int fd) {
  std::string got;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

TEST(WriteAll, ANonBlockingPipeThatFillsUpGetsEveryByte) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  // Many times the pipe's capacity: the writer meets EAGAIN and must wait, not drop data.
  const std::string data = pattern(4 * 1024 * 1024 + 17);
  std::string got;
  std::thread reader([&] { got = read_all(fds[0]); });
  Status written = write_all(fds[1], data);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
}

extern "C" void count_interruption(int) {}

TEST(WriteAll, InterruptionsOfABlockedWriteLoseNothing) {
  // A handler installed without SA_RESTART makes a blocked write return EINTR (or a short
  // count); the data must arrive whole however often that happens.
  struct sigaction action {};
  action.sa_handler = count_interruption;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string data = pattern(2 * 1024 * 1024);
  std::atomic<bool> done{false};
  std::latch started(1);
  Status written;
  std::thread writer([&] {
    started.count_down();
    written = write_all(fds[1], data);
    done = true;
    ::close(fds[1]);
  });
  started.wait();
  pthread_t target = writer.native_handle();
  // Interrupt the writer while it is blocked on the full pipe, then drain in small steps with
  // more interruptions in between.
  std::string got;
  char buffer[1024];
  while (true) {
    if (!done) pthread_kill(target, SIGUSR1);
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got.append(buffer, static_cast<std::size_t>(n));
  }
  writer.join();
  ::close(fds[0]);
  ::sigaction(SIGUSR1, &previous, nullptr);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
}

TEST(WriteAll, AGoneReaderIsAnErrorNotTheEndOfTheProcess) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  Status written = write_all(fds[1], "nobody reads this");
  ::close(fds[1]);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Broken pipe (os error 32)");
  // The write's own SIGPIPE was taken back: nothing is left pending for this thread.
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  EXPECT_FALSE(write_all(-1, "x"));
}

}  // namespace
}  // namespace fw
