#include "framework/process/sidecar.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <csignal>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include "unit/process/process_test_support.hpp"

namespace {

using fw::process::CommandEvent;
using process_test::drain;
using process_test::Drained;
using process_test::shell;

using Lines = std::vector<std::string>;

Drained run_to_end(const std::string& script) {
  auto spawned = fw::process::spawn_sidecar(shell(script));
  EXPECT_TRUE(spawned.has_value()) << spawned.error();
  if (!spawned) return {};
  return drain(*spawned->first);
}

TEST(Sidecar, SplitsEachStreamIntoRawLines) {
  struct Case {
    const char* name;
    const char* script;
    Lines out;
    Lines err;
  } cases[] = {
      {"plain", "printf 'a\\nb\\n'", {"a", "b"}, {}},
      {"carriage return kept", "printf 'a\\r\\nb \\r\\n'", {"a\r", "b \r"}, {}},
      {"last line without line end", "printf 'x\\ny'", {"x", "y"}, {}},
      {"empty lines", "printf '\\n\\nz\\n'", {"", "", "z"}, {}},
      {"invalid UTF-8 untouched", "printf '\\377\\376ok\\300\\n'", {"\xff\xfeok\xc0"}, {}},
      {"NUL byte inside a line", "printf 'a\\000b\\n'", {std::string("a\0b", 3)}, {}},
      {"standard error apart", "printf 'e1\\n' >&2; printf 'o1\\n'; printf 'e2' >&2", {"o1"}, {"e1", "e2"}},
      {"silent", "true", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Drained d = run_to_end(c.script);
    EXPECT_EQ(d.out, c.out);
    EXPECT_EQ(d.err, c.err);
    EXPECT_TRUE(d.errors.empty());
    ASSERT_TRUE(d.terminated.has_value());
    EXPECT_EQ(d.terminated->code, 0);
    EXPECT_EQ(d.terminated_index, d.events.size() - 1);  // after every line
    EXPECT_TRUE(d.closed);
  }
}

TEST(Sidecar, DeliversALineLongerThanAPipeBufferWhole) {
  Drained d = run_to_end("head -c 1048576 /dev/zero | tr '\\000' a; printf '\\nend\\n'; head -c 300000 /dev/zero | tr '\\000' b >&2");
  ASSERT_EQ(d.out.size(), 2u);
  EXPECT_EQ(d.out[0], std::string(1048576, 'a'));
  EXPECT_EQ(d.out[1], "end");
  ASSERT_EQ(d.err.size(), 1u);
  EXPECT_EQ(d.err[0], std::string(300000, 'b'));
  // In pieces as it was read, never held whole.
  EXPECT_LE(d.largest_piece, fw::process::kMaxPieceBytes);
}

TEST(Sidecar, InterleavedStreamsStayApartAndInOrder) {
  Drained d = run_to_end("i=0; while [ $i -lt 500 ]; do echo out$i; echo err$i >&2; i=$((i+1)); done");
  Lines out;
  Lines err;
  for (int i = 0; i < 500; ++i) {
    out.push_back("out" + std::to_string(i));
    err.push_back("err" + std::to_string(i));
  }
  EXPECT_EQ(d.out, out);
  EXPECT_EQ(d.err, err);
  EXPECT_EQ(d.terminated_index, d.events.size() - 1);
}

TEST(Sidecar, ReportsHowTheChildEnded) {
  struct Case {
    const char* script;
    std::optional<int> code;
    std::optional<int> signal;
  } cases[] = {
      {"exit 0", 0, std::nullopt},
      {"exit 3", 3, std::nullopt},
      {"kill -TERM $$", std::nullopt, SIGTERM},
      {"kill -SEGV $$", std::nullopt, SIGSEGV},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Drained d = run_to_end(c.script);
    ASSERT_TRUE(d.terminated.has_value());
    EXPECT_EQ(d.terminated->code, c.code);
    EXPECT_EQ(d.terminated->signal, c.signal);
    EXPECT_TRUE(d.closed);
  }
}

TEST(Sidecar, SpawnErrorsAreValues) {
  fw::process::SpawnOptions options;
  options.program = "/nonexistent/brivel-node";
  auto spawned = fw::process::spawn_sidecar(options);
  ASSERT_FALSE(spawned.has_value());
  EXPECT_NE(spawned.error().find("No such file or directory (os error 2)"), std::string::npos) << spawned.error();
}

TEST(Sidecar, KillEndsTheChildAndReleasesItsInput) {
  // A grandchild shares the child's input pipe and reports when that pipe reaches end of
  // file, which happens only once the handle's write end is closed.
  auto spawned = fw::process::spawn_sidecar(
      shell("(echo ready; cat >/dev/null; echo input-closed) <&0 & exec sleep 30"));
  ASSERT_TRUE(spawned.has_value()) << spawned.error();
  auto& [channel, handle] = *spawned;
  Drained d;
  auto ready = process_test::recv_until(*channel, CommandEvent::Kind::Stdout, d);
  ASSERT_TRUE(ready.has_value());
  ASSERT_EQ(ready->data, "ready");

  ASSERT_TRUE(handle.kill().has_value());  // the test still holds `handle`
  Drained rest = drain(*channel);
  ASSERT_TRUE(rest.terminated.has_value());
  EXPECT_EQ(rest.terminated->code, std::nullopt);
  EXPECT_EQ(rest.terminated->signal, SIGKILL);
  EXPECT_EQ(rest.out, Lines{"input-closed"});
  EXPECT_TRUE(rest.closed);

  EXPECT_FALSE(handle.kill().has_value());  // reaped: an error the caller ignores
  EXPECT_FALSE(handle.write_stdin("late").has_value());
}

TEST(Sidecar, ReleasingTheLastHandleClosesInputWithoutKilling) {
  auto spawned = fw::process::spawn_sidecar(shell("cat; echo after-end-of-input"));
  ASSERT_TRUE(spawned.has_value()) << spawned.error();
  auto channel = spawned->first;
  {
    fw::process::ChildHandle first = std::move(spawned->second);
    fw::process::ChildHandle copy = first;
    ASSERT_TRUE(copy.write_stdin("hello\n").has_value());
  }
  Drained d = drain(*channel);
  EXPECT_EQ(d.out, (Lines{"hello", "after-end-of-input"}));
  ASSERT_TRUE(d.terminated.has_value());
  EXPECT_EQ(d.terminated->code, 0);
}

TEST(Sidecar, WritingToAnEndedChildIsAnErrorNotASignal) {
  auto old_pipe = std::signal(SIGPIPE, SIG_DFL);
  auto spawned = fw::process::spawn_sidecar(shell("exec 0<&-; exit 0"));
  ASSERT_TRUE(spawned.has_value()) << spawned.error();
  drain(*spawned->first);
  auto written = spawned->second.write_stdin(std::string(100000, 'x'));
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().find("Broken pipe"), std::string::npos) << written.error();
  std::signal(SIGPIPE, old_pipe);
}

TEST(Sidecar, AGrandchildHoldingThePipesDoesNotHoldBackTerminationOrTheChannel) {
  (void)run_to_end("true");  // the facility's own descriptors are opened once, on first use
  const std::size_t fds_before = process_test::open_fd_count();
  std::shared_ptr<fw::process::EventChannel> channel;
  {
    auto spawned = fw::process::spawn_sidecar(shell("sleep 30 & echo $!; exit 3"));
    ASSERT_TRUE(spawned.has_value()) << spawned.error();
    channel = spawned->first;
  }  // the handle, and with it the input pipe, let go
  Drained d = drain(*channel);
  ASSERT_TRUE(d.terminated.has_value());
  EXPECT_EQ(d.terminated->code, 3);
  ASSERT_EQ(d.out.size(), 1u);
  pid_t grandchild = std::stoi(d.out[0]);

  // The channel has closed right after the termination although the grandchild still holds
  // the pipes, and the pipes' descriptors are closed already.
  EXPECT_TRUE(d.closed);
  EXPECT_EQ(d.terminated_index, d.events.size() - 1);
  EXPECT_EQ(::kill(grandchild, 0), 0);
  EXPECT_EQ(process_test::open_fd_count(), fds_before);

  ASSERT_EQ(::kill(grandchild, SIGKILL), 0);
}

TEST(Sidecar, AChildThatOutrunsItsReaderWaitsInItsOwnPipe) {
  // `head` writes 16 MiB as fast as the pipe takes them while nobody receives: the facility
  // must stop reading once the channel is full, so the writer blocks with most of it unwritten.
  constexpr std::size_t total = 16u << 20;
  auto spawned = fw::process::spawn_sidecar(shell("exec head -c " + std::to_string(total) + " /dev/zero"));
  ASSERT_TRUE(spawned.has_value()) << spawned.error();
  pid_t pid = spawned->second.pid();
  ASSERT_TRUE(process_test::wait_until_blocked_writing(pid));
  std::size_t written = process_test::bytes_written(pid);
  // The channel's limit, a piece over it, the facility's read buffer and the pipe itself.
  EXPECT_LT(written, fw::process::EventChannel::kMaxQueuedBytes + 3 * fw::process::kMaxPieceBytes +
                         static_cast<std::size_t>(process_test::pipe_capacity_limit()));

  Drained d = drain(*spawned->first);
  ASSERT_EQ(d.out.size(), 1u);
  EXPECT_EQ(d.out[0].size(), total);
  EXPECT_EQ(d.out[0].find_first_not_of('\0'), std::string::npos);
  ASSERT_TRUE(d.terminated.has_value());
  EXPECT_EQ(d.terminated->code, 0);
}

TEST(Sidecar, WhatTheChildWroteBeforeItEndedIsDeliveredHoweverSlowTheConsumer) {
  // The child writes a little more than the channel holds and ends, while nobody receives:
  // its last bytes wait in the facility and the pipe. The consumer then stays away for longer
  // than the drain grace. Everything must still arrive, before the termination.
  constexpr std::size_t first = fw::process::EventChannel::kMaxQueuedBytes + 32 * 1024;
  auto spawned = fw::process::spawn_sidecar(
      shell("head -c " + std::to_string(first) + " /dev/zero | tr '\\000' x; printf '\\nlast line\\n'; exit 5"));
  ASSERT_TRUE(spawned.has_value()) << spawned.error();
  ASSERT_TRUE(process_test::wait_until_gone(spawned->second.pid()));  // reaped by the facility
  // The slow consumer is what this test is about: it must outlast the grace on purpose.
  std::this_thread::sleep_for(fw::process::kDrainGrace * 2);
  Drained d = drain(*spawned->first);
  ASSERT_EQ(d.out.size(), 2u);
  EXPECT_EQ(d.out[0], std::string(first, 'x'));
  EXPECT_EQ(d.out[1], "last line");
  ASSERT_TRUE(d.terminated.has_value());
  EXPECT_EQ(d.terminated->code, 5);
  EXPECT_EQ(d.terminated_index, d.events.size() - 1);
  EXPECT_TRUE(d.closed);
}

TEST(Sidecar, ManySpawnsLeakNoDescriptorsOrZombies) {
  (void)run_to_end("true");  // the facility's own descriptors are opened once, on first use
  const std::size_t before = process_test::open_fd_count();
  std::vector<pid_t> pids;
  for (int i = 0; i < 40; ++i) {
    auto spawned = fw::process::spawn_sidecar(shell("echo out; echo err >&2; exit " + std::to_string(i % 3)));
    ASSERT_TRUE(spawned.has_value()) << spawned.error();
    pids.push_back(spawned->second.pid());
    if (i % 4 == 0) (void)spawned->second.kill();
    Drained d = drain(*spawned->first);
    ASSERT_TRUE(d.closed);
    ASSERT_TRUE(d.terminated.has_value());
  }
  EXPECT_EQ(process_test::open_fd_count(), before);
  for (pid_t pid : pids) EXPECT_FALSE(process_test::is_our_child(pid)) << pid;
}

TEST(SidecarPath, IsBesideTheRunningExecutable) {
  auto path = fw::process::sidecar_path("brivel-node");
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(path->filename(), "brivel-node");
  EXPECT_EQ(path->parent_path(), std::filesystem::read_symlink("/proc/self/exe").parent_path());

  for (const char* bad : {"", ".", "..", "sub/brivel-node", "/usr/bin/node"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(fw::process::sidecar_path(bad).has_value());
  }
}

}  // namespace
