/*
 * Drives watch_server_output over a prepared EventChannel, or over a real child's events, and
 * checks what it relays: each stdout line is echoed to standard output, while stderr lines,
 * facility errors and the exit go to standard error, all with a "[next] " prefix and all kept in
 * the ServerOutput line ring. It also checks the flags the watcher sets: ready when a stdout line
 * holds "Ready in" followed by more than white space, and exited once the process terminates. The
 * call returns only when the channel is closed, so both streams are captured with gtest's
 * CaptureStdout and CaptureStderr around it.
 */
#include "src/server/output_watcher.hpp"

#include <gtest/gtest.h>

#include "framework/process/sidecar.hpp"
#include "src/server/server_supervisor.hpp"
#include "tests/unit/server/server_test_support.hpp"

namespace brivel {
namespace {

using fw::process::CommandEvent;
using fw::process::EventChannel;

// What one watch call produced: the shared ServerOutput the watcher filled, plus the text it wrote
// to each stream.
struct Watched {
  std::shared_ptr<ServerOutput> output = std::make_shared<ServerOutput>();
  std::string out;
  std::string err;
};

// Runs the watcher over `events` on this thread (the channel is closed after them) and
// captures what it relays.
Watched watch(const fw::AppHandle& app, std::vector<CommandEvent> events, std::uint64_t generation = 1) {
  auto channel = std::make_shared<EventChannel>(1);
  for (auto& event : events) channel->push(std::move(event));
  // Closing the channel after the queued events lets the watcher's loop end, so the call returns
  // on this thread.
  channel->producer_done();
  Watched watched;
  // Capture starts just before the watcher runs and is read right after it, so only the watcher's
  // own output lands in out and err.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  watch_server_output(app, channel, watched.output, generation);
  watched.out = testing::internal::GetCapturedStdout();
  watched.err = testing::internal::GetCapturedStderr();
  return watched;
}

// Each test gets its own HeadlessRun, whose app supplies the handle and the states the watcher
// reads.
class OutputWatcher : public testing::Test {
 protected:
  server_test::HeadlessRun run{server_test::supervision_builder()};
};

TEST_F(OutputWatcher, RelaysKeepsAndFlagsEachKindOfEvent) {
  Watched w = watch(run.app(), {
                                   CommandEvent::stdout_line("starting\r"),
                                   CommandEvent::stderr_line("warn: slow disk \t"),
                                   CommandEvent::stdout_line("bad \xFF byte"),
                                   CommandEvent::error("failed to read the process's standard error: EIO"),
                                   CommandEvent::terminated(0, std::nullopt),
                               });
  // The trailing carriage return is dropped and the invalid byte is replaced, the same way in the
  // echoed text and in the kept lines.
  EXPECT_EQ(w.out, "[next] starting\n[next] bad \xEF\xBF\xBD byte\n");
  // Trailing blanks and tabs are trimmed on stderr lines too; facility errors get a "server error:
  // " prefix and the end a "server exited: " line.
  EXPECT_EQ(w.err,
            "[next] warn: slow disk\n"
            "[next] server error: failed to read the process's standard error: EIO\n"
            "[next] server exited: Some(0)\n");
  EXPECT_EQ(w.output->copy_lines(),
            (std::vector<std::string>{"starting", "warn: slow disk", "bad \xEF\xBF\xBD byte",
                                      "server error: failed to read the process's standard error: EIO",
                                      "server exited: Some(0)"}));
  EXPECT_TRUE(w.output->exited.load());
  // No line holds the marker, so ready stays false even though the process ended with code 0.
  EXPECT_FALSE(w.output->ready.load());
}

TEST_F(OutputWatcher, ReadinessMarkerTable) {
  struct Case {
    const char* name;
    CommandEvent event;
    bool ready;
  };
  // The marker is matched case-sensitively, anywhere in a stdout line, and counts only when
  // something other than blanks or tabs follows it; the same text on stderr or as a facility error
  // never counts.
  const std::vector<Case> cases = {
      {"marker at the start", CommandEvent::stdout_line("Ready in 1ms"), true},
      {"marker inside the line", CommandEvent::stdout_line(" \xE2\x9C\x93 Ready in 2.3s (next)"), true},
      {"marker with a carriage return after more text", CommandEvent::stdout_line("Ready in 5ms\r"), true},
      {"only blanks after the marker", CommandEvent::stdout_line("Ready in   "), false},
      {"only a tab after the marker", CommandEvent::stdout_line("Ready in\t"), false},
      {"marker on standard error", CommandEvent::stderr_line("Ready in 1ms"), false},
      {"other case", CommandEvent::stdout_line("ready in 1ms"), false},
      {"facility error text", CommandEvent::error("Ready in 1ms"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case feeds a single event with no terminated event after it, so readiness is judged on
    // that line alone.
    Watched w = watch(run.app(), {c.event});
    EXPECT_EQ(w.output->ready.load(), c.ready);
  }
}

TEST_F(OutputWatcher, ExitTexts) {
  struct Case {
    CommandEvent event;
    std::string text;
  };
  // A present exit code is printed as Some(code), including -1; a process ended by a signal has no
  // code and prints None.
  const std::vector<Case> cases = {
      {CommandEvent::terminated(3, std::nullopt), "server exited: Some(3)"},
      {CommandEvent::terminated(-1, std::nullopt), "server exited: Some(-1)"},
      {CommandEvent::terminated(std::nullopt, SIGKILL), "server exited: None"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Watched w = watch(run.app(), {c.event});
    EXPECT_EQ(w.err, "[next] " + c.text + "\n");
    EXPECT_TRUE(w.output->exited.load());
  }
}

TEST_F(OutputWatcher, RingHoldsTheLastFortyLinesOfALongOutput) {
  std::vector<CommandEvent> events;
  for (int i = 1; i <= 45; ++i) events.push_back(CommandEvent::stdout_line("line " + std::to_string(i)));
  events.push_back(CommandEvent::terminated(1, std::nullopt));
  Watched w = watch(run.app(), std::move(events));
  auto lines = w.output->copy_lines();
  ASSERT_EQ(lines.size(), 40u);
  EXPECT_EQ(lines.front(), "line 7");
  EXPECT_EQ(lines.back(), "server exited: Some(1)");
}

TEST_F(OutputWatcher, AStaleReadyServerEndingIsNotCounted) {
  // Startup has moved on to generation 7 while this watcher belongs to generation 6, so the end of
  // its server is stale.
  run.app().state<Startup>().generation = 7;
  Watched w = watch(run.app(), {CommandEvent::stdout_line("Ready in 1ms"), CommandEvent::terminated(0, std::nullopt)},
                    /*generation=*/6);
  EXPECT_TRUE(w.output->ready.load());
  EXPECT_TRUE(w.output->exited.load());
  // stop_count stays 0 for the stale generation even though ready and exited were both set.
  EXPECT_EQ(ServerSupervisor(run.app()).stop_count(), 0u);
}

TEST_F(OutputWatcher, RealChildOutput) {
  // A real child through the facility: CR LF, invalid UTF-8, a last line without a line end,
  // both streams, and its exit code.
  fw::process::SpawnOptions options;
  options.program = "/bin/sh";
  // The script writes a CR LF line, an invalid byte, trailing blanks on stderr and a final stdout
  // line with no line end, then exits with 4.
  options.args = {"-c", "printf 'one\\r\\ntwo \\377\\n'; printf 'oops  \\n' >&2; printf 'Ready in 9ms'; exit 4"};
  auto spawned = fw::process::spawn_sidecar(options);
  ASSERT_TRUE(spawned) << spawned.error();
  auto output = std::make_shared<ServerOutput>();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  watch_server_output(run.app(), spawned->first, output, 99);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  // The last line is relayed although it had no line end, and it carries the marker, so ready is
  // set.
  EXPECT_EQ(out, "[next] one\n[next] two \xEF\xBF\xBD\n[next] Ready in 9ms\n");
  EXPECT_EQ(err, "[next] oops\n[next] server exited: Some(4)\n");
  EXPECT_TRUE(output->ready.load());
  EXPECT_TRUE(output->exited.load());
  auto lines = output->copy_lines();
  // Four output lines plus the exit line.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines.back(), "server exited: Some(4)");
}

}  // namespace
}  // namespace brivel
