// Helpers shared by the process facility's tests: draining a sidecar's channel with an
// upper bound (so that a fault fails the test instead of hanging it), counting open
// descriptors and looking for zombie children.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/process/event_channel.hpp"
#include "framework/process/spawn_options.hpp"

namespace process_test {

using fw::process::CommandEvent;
using fw::process::EventChannel;

inline fw::process::SpawnOptions shell(std::string script) {
  fw::process::SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", std::move(script)};
  return options;
}

struct Drained {
  std::vector<CommandEvent> events;
  std::vector<std::string> out;
  std::vector<std::string> err;
  std::vector<std::string> errors;
  std::optional<CommandEvent> terminated;
  std::size_t terminated_index = 0;  // position of Terminated among all events
  bool closed = false;
};

inline void record(Drained& drained, CommandEvent event) {
  switch (event.kind) {
    case CommandEvent::Kind::Stdout: drained.out.push_back(event.data); break;
    case CommandEvent::Kind::Stderr: drained.err.push_back(event.data); break;
    case CommandEvent::Kind::Error: drained.errors.push_back(event.data); break;
    case CommandEvent::Kind::Terminated:
      drained.terminated = event;
      drained.terminated_index = drained.events.size();
      break;
  }
  drained.events.push_back(std::move(event));
}

// Receives until the channel closes, or gives up after `limit`.
inline Drained drain(EventChannel& channel, std::chrono::seconds limit = std::chrono::seconds(30)) {
  Drained drained;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto event = channel.recv_for(left);
    if (event) {
      record(drained, std::move(*event));
    } else if (channel.closed()) {
      drained.closed = true;
      break;
    }
  }
  return drained;
}

// Receives until an event of `kind` arrives (returned) or `limit` passes (nullopt); every
// event received on the way is recorded in `seen`.
inline std::optional<CommandEvent> recv_until(EventChannel& channel, CommandEvent::Kind kind, Drained& seen,
                                              std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto event = channel.recv_for(left);
    if (!event) {
      if (channel.closed()) return std::nullopt;
      continue;
    }
    record(seen, *event);
    if (event->kind == kind) return event;
  }
  return std::nullopt;
}

inline std::size_t open_fd_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// True when `pid` is still a child of this process (a zombie or running): its /proc entry
// exists and names us as its parent.
// The entry may vanish between open and read (the child being reaped meanwhile): that reads
// as an error, and means "not ours".
inline bool is_our_child(pid_t pid) {
  int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[1024];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0) return false;
  std::string text(buffer, static_cast<std::size_t>(n));
  // The command name is in parentheses and may hold blanks: read after the last ')'.
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent == ::getpid();
}

}  // namespace process_test
