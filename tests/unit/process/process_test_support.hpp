// Helpers shared by the process facility's tests: draining a sidecar's channel with an
// upper bound (so that a fault fails the test instead of hanging it), counting open
// descriptors and looking for zombie children.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/process/event_channel.hpp"
#include "framework/process/spawn_options.hpp"
#include "unit/proc_test_support.hpp"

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
  std::vector<std::string> out;  // whole lines, their pieces joined
  std::vector<std::string> err;
  std::string out_piece;  // the line that the last standard-output piece left open
  std::string err_piece;
  std::size_t largest_piece = 0;
  std::vector<std::string> errors;
  std::optional<CommandEvent> terminated;
  std::size_t terminated_index = 0;  // position of Terminated among all events
  bool closed = false;
};

inline void join_piece(std::vector<std::string>& lines, std::string& open, const CommandEvent& event) {
  open += event.data;
  if (event.continues) return;
  lines.push_back(std::move(open));
  open.clear();
}

inline void record(Drained& drained, CommandEvent event) {
  if (event.kind == CommandEvent::Kind::Stdout || event.kind == CommandEvent::Kind::Stderr) {
    drained.largest_piece = std::max(drained.largest_piece, event.data.size());
  }
  switch (event.kind) {
    case CommandEvent::Kind::Stdout: join_piece(drained.out, drained.out_piece, event); break;
    case CommandEvent::Kind::Stderr: join_piece(drained.err, drained.err_piece, event); break;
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
// exists and names us as its parent. An entry that vanishes while it is read (the child being
// reaped meanwhile) means "not ours".
inline bool is_our_child(pid_t pid) {
  auto text = proc_test::proc_file(pid, "stat");
  if (!text) return false;
  std::istringstream rest{std::string(proc_test::stat_fields(*text))};
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent == ::getpid();
}

// The text of a /proc file of `pid` ("" when it cannot be read).
inline std::string proc_text(pid_t pid, const char* file) { return proc_test::proc_file(pid, file).value_or(""); }

// Polls (a child's state has no event to wait on) until `pid` sleeps in a write to a full
// pipe; false when that has not happened within `limit`.
inline bool wait_until_blocked_writing(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (proc_text(pid, "wchan").find("pipe_write") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Polls until `pid` no longer exists (it has ended and been reaped); false after `limit`.
inline bool wait_until_gone(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::kill(pid, 0) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The bytes `pid` has written so far (its "wchar").
inline std::size_t bytes_written(pid_t pid) {
  std::string io = proc_text(pid, "io");
  std::size_t at = io.find("wchar: ");
  return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

// The capacity of a new pipe on this system.
inline int pipe_capacity_limit() {
  int fds[2];
  if (::pipe(fds) != 0) return 1 << 20;
  int size = ::fcntl(fds[0], F_GETPIPE_SZ);
  ::close(fds[0]);
  ::close(fds[1]);
  return size > 0 ? size : 1 << 20;
}

}  // namespace process_test
