#include "framework/process/open_url.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(OpenWithDefaultHandler, RefusesEverythingButWebAndMailLinks) {
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "", "ftp://example.com/",
                          "https", "smb://host/share", "-https://example.com", "data:text/html,x"}) {
    SCOPED_TRACE(url);
    auto opened = fw::process::open_with_default_handler(url);
    ASSERT_FALSE(opened.has_value());
    EXPECT_NE(opened.error().find("refusing to open"), std::string::npos) << opened.error();
  }
}

// Puts a stand-in xdg-open first in PATH that writes its argument count and arguments into
// a FIFO, so the test can wait for it without sleeping.
class FakeOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("brivel-open-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fifo_ = dir_ / "report";
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    fs::path opener = dir_ / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << fifo_.string() << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
    const char* path = ::getenv("PATH");
    saved_path_ = path ? path : "";
    ::setenv("PATH", (dir_.string() + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    fs::remove_all(dir_);
  }

  // What the stand-in received, or "<timed out>".
  std::string report() {
    int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return "<cannot open>";
    std::string text;
    pollfd waiting{fd, POLLIN, 0};
    while (::poll(&waiting, 1, 20000) > 0) {
      char buffer[512];
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 && !text.empty()) {
        break;
      }
    }
    ::close(fd);
    return text.empty() ? "<timed out>" : text;
  }

  fs::path dir_;
  fs::path fifo_;
  std::string saved_path_;
};

TEST_F(FakeOpener, HandsTheLinkOverAsOneArgumentWithoutAShell) {
  for (std::string url : {"https://brivel.app/help?a=1&b='x' $(touch pwned); echo", "MAILTO:support@brivel.app",
                          "http://127.0.0.1:41730/a b"}) {
    SCOPED_TRACE(url);
    ASSERT_TRUE(fw::process::open_with_default_handler(url).has_value());
    EXPECT_EQ(report(), "1\n" + url + "\n");
  }
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(FakeOpener, TheOpenerGetsOnlyItsStandardStreams) {
  // The opener reports the descriptors that a program it starts would inherit from it.
  std::ofstream(dir_ / "xdg-open") << "#!/bin/sh\nls /proc/self/fd | tr '\\n' ' ' > '" << fifo_.string() << "'\n";
  // Held here without close-on-exec, as a library's socket may be.
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  ASSERT_EQ(::dup2(sockets[0], 200), 200);
  auto opened = fw::process::open_with_default_handler("https://brivel.app/");
  for (int fd : {sockets[0], sockets[1], 200}) ::close(fd);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  // 0 and 2 the null device, 1 the pipe to tr, 3 the listing's own directory.
  EXPECT_EQ(report(), "0 1 2 3 ");
}

TEST_F(FakeOpener, AMissingOpenerIsAnError) {
  ::setenv("PATH", dir_.string().c_str(), 1);
  fs::remove(dir_ / "xdg-open");
  auto opened = fw::process::open_with_default_handler("https://brivel.app/");
  ASSERT_FALSE(opened.has_value());
  EXPECT_NE(opened.error().find("No such file or directory"), std::string::npos) << opened.error();
}

}  // namespace
