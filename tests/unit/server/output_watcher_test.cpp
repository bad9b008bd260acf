#include "src/server/output_watcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "framework/process/sidecar.hpp"
#include "src/server/server_supervisor.hpp"
#include "tests/unit/server/server_test_support.hpp"

namespace brivel {
namespace {

using fw::process::CommandEvent;
using fw::process::EventChannel;

struct Watched {
  std::shared_ptr<ServerOutput> output = std::make_shared<ServerOutput>();
  std::string out;
  std::string err;
};

// Watches `channel` until it closes and captures what the watcher relays; `feed` runs on
// this thread once the watch has started (it may push more than the channel holds).
Watched watch_channel(const fw::AppHandle& app, std::shared_ptr<EventChannel> channel, std::uint64_t generation = 1,
                      const std::function<void()>& feed = {}) {
  Watched watched;
  std::promise<void> finished;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  watch_server_output(app, channel, watched.output, generation, [&finished] { finished.set_value(); });
  if (feed) feed();
  finished.get_future().wait();
  watched.out = testing::internal::GetCapturedStdout();
  watched.err = testing::internal::GetCapturedStderr();
  return watched;
}

// Runs the watcher over `events` (the channel is closed after them).
Watched watch(const fw::AppHandle& app, std::vector<CommandEvent> events, std::uint64_t generation = 1) {
  auto channel = std::make_shared<EventChannel>(1);
  return watch_channel(app, channel, generation, [&] {
    for (auto& event : events) channel->push(std::move(event));
    channel->producer_done();
  });
}

// `line` cut into pieces at `cuts` (positions in increasing order), ended.
std::vector<CommandEvent> pieces(const std::string& line, const std::vector<std::size_t>& cuts, bool to_stdout = true) {
  std::vector<CommandEvent> events;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    events.push_back(to_stdout ? CommandEvent::stdout_piece(line.substr(from, cut - from), true)
                               : CommandEvent::stderr_piece(line.substr(from, cut - from), true));
    from = cut;
  }
  events.push_back(to_stdout ? CommandEvent::stdout_piece(line.substr(from), false)
                             : CommandEvent::stderr_piece(line.substr(from), false));
  return events;
}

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
  EXPECT_EQ(w.out, "[next] starting\n[next] bad \xEF\xBF\xBD byte\n");
  EXPECT_EQ(w.err,
            "[next] warn: slow disk\n"
            "[next] server error: failed to read the process's standard error: EIO\n"
            "[next] server exited: Some(0)\n");
  EXPECT_EQ(w.output->copy_lines(),
            (std::vector<std::string>{"starting", "warn: slow disk", "bad \xEF\xBF\xBD byte",
                                      "server error: failed to read the process's standard error: EIO",
                                      "server exited: Some(0)"}));
  EXPECT_TRUE(w.output->exited.load());
  EXPECT_FALSE(w.output->ready.load());
}

TEST_F(OutputWatcher, ReadinessMarkerTable) {
  struct Case {
    const char* name;
    CommandEvent event;
    bool ready;
  };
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
    Watched w = watch(run.app(), {c.event});
    EXPECT_EQ(w.output->ready.load(), c.ready);
  }
}

TEST_F(OutputWatcher, ExitTexts) {
  struct Case {
    CommandEvent event;
    std::string text;
  };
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
  run.app().state<Startup>().generation = 7;
  Watched w = watch(run.app(), {CommandEvent::stdout_line("Ready in 1ms"), CommandEvent::terminated(0, std::nullopt)},
                    /*generation=*/6);
  EXPECT_TRUE(w.output->ready.load());
  EXPECT_TRUE(w.output->exited.load());
  EXPECT_EQ(ServerSupervisor(run.app()).stop_count(), 0u);
}

TEST_F(OutputWatcher, RealChildOutput) {
  // A real child through the facility: CR LF, invalid UTF-8, a last line without a line end,
  // both streams, and its exit code.
  fw::process::SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "printf 'one\\r\\ntwo \\377\\n'; printf 'oops  \\n' >&2; printf 'Ready in 9ms'; exit 4"};
  auto spawned = fw::process::spawn_sidecar(options);
  ASSERT_TRUE(spawned) << spawned.error();
  Watched w = watch_channel(run.app(), spawned->first, 99);
  const std::string& out = w.out;
  const std::string& err = w.err;
  const auto& output = w.output;
  EXPECT_EQ(out, "[next] one\n[next] two \xEF\xBF\xBD\n[next] Ready in 9ms\n");
  EXPECT_EQ(err, "[next] oops\n[next] server exited: Some(4)\n");
  EXPECT_TRUE(output->ready.load());
  EXPECT_TRUE(output->exited.load());
  auto lines = output->copy_lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines.back(), "server exited: Some(4)");
}

TEST_F(OutputWatcher, ALineInPiecesIsRelayedKeptAndSearchedAsIfWhole) {
  // Every way of cutting these lines in two or three gives what the whole line gives: cuts
  // inside characters, inside the marker and inside trailing white space included.
  const std::vector<std::string> lines = {
      " \xE2\x9C\x93 Ready in 12ms",
      "Ready in   ",
      "caf\xC3\xA9 \xF0\x9F\x98\x80 x\xE3\x80\x80 \t",
      "bad \xFF \xC3( \xE2\x82",
      "a \xC2\xA0 b\r",
      "  \t ",
  };
  for (const std::string& line : lines) {
    Watched whole = watch(run.app(), {CommandEvent::stdout_line(line)});
    for (std::size_t first = 0; first <= line.size(); ++first) {
      for (std::size_t second = first; second <= line.size(); second += 3) {
        SCOPED_TRACE(testing::Message() << "line " << testing::PrintToString(line) << " cut at " << first << ", " << second);
        Watched cut = watch(run.app(), pieces(line, {first, second}));
        EXPECT_EQ(cut.out, whole.out);
        EXPECT_EQ(cut.output->copy_lines(), whole.output->copy_lines());
        EXPECT_EQ(cut.output->ready.load(), whole.output->ready.load());
      }
    }
  }
}

TEST_F(OutputWatcher, AHugeLineIsRelayedByteForByteAndKeptCut) {
  // 8 MiB and a bit without a line end but the last, in the facility's piece size; a
  // three-byte character straddles the ring's limit.
  std::string line(kKeptLineBytes - 1, 'a');
  line += "\xE2\x80\xA6";
  while (line.size() < (8u << 20) + 5) line += "0123456789abcdef";
  std::vector<std::size_t> cuts;
  for (std::size_t at = 64 * 1024; at < line.size(); at += 64 * 1024) cuts.push_back(at);
  Watched w = watch(run.app(), pieces(line, cuts));
  EXPECT_TRUE(w.out == "[next] " + line + "\n") << "relayed " << w.out.size() << " bytes";
  auto kept = w.output->copy_lines();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], std::string(kKeptLineBytes - 1, 'a') + "\xE2\x80\xA6");  // cut before the character, then "…"
  EXPECT_LE(kept[0].size(), kKeptLineBytes + 3);
}

TEST_F(OutputWatcher, AHugeLineFromARealChildPassesWhole) {
  fw::process::SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "head -c 3145728 /dev/zero | tr '\\000' z; printf ' \\nnext\\n'; head -c 200000 /dev/zero | tr '\\000' e >&2"};
  auto spawned = fw::process::spawn_sidecar(options);
  ASSERT_TRUE(spawned) << spawned.error();
  Watched w = watch_channel(run.app(), spawned->first);
  EXPECT_TRUE(w.out == "[next] " + std::string(3145728, 'z') + "\n[next] next\n") << "relayed " << w.out.size() << " bytes";
  EXPECT_TRUE(w.err == "[next] " + std::string(200000, 'e') + "\n[next] server exited: Some(0)\n")
      << "relayed " << w.err.size() << " bytes";
  auto kept = w.output->copy_lines();
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[0], std::string(kKeptLineBytes, 'z') + "\xE2\x80\xA6");
}

TEST_F(OutputWatcher, TheMarkerCutBetweenPiecesIsFound) {
  struct Case {
    const char* name;
    std::vector<CommandEvent> events;
    bool ready;
  };
  const std::vector<Case> cases = {
      {"cut inside the marker", pieces("Ready in 4ms", {3}), true},
      {"cut before its blank", pieces("Ready in 4ms", {8}), true},
      {"blank in a piece of its own", pieces("Ready in 4ms", {8, 9}), true},
      {"only blanks after it, in the next piece", pieces("Ready in   ", {8}), false},
      {"on standard error", pieces("Ready in 4ms", {3}, /*to_stdout=*/false), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watched w = watch(run.app(), c.events);
    EXPECT_EQ(w.output->ready.load(), c.ready);
  }
}

TEST_F(OutputWatcher, AMessageNeverLandsInsideAnOpenLine) {
  Watched w = watch(run.app(), {CommandEvent::stderr_piece("half a li", true), CommandEvent::terminated(1, std::nullopt),
                                CommandEvent::stderr_piece("ne", false)});
  EXPECT_EQ(w.err, "[next] half a li\n[next] server exited: Some(1)\n[next] ne\n");
  EXPECT_EQ(w.output->copy_lines(), (std::vector<std::string>{"half a li", "server exited: Some(1)", "ne"}));
}

TEST_F(OutputWatcher, StartingAWatchReturnsAtOnceAndHoldsNoWorker) {
  // Many more open channels than the runtime has workers: each watch returns at once, and a
  // task still gets a worker while every one of them waits.
  std::vector<std::shared_ptr<EventChannel>> channels;
  std::vector<std::shared_ptr<ServerOutput>> outputs;
  std::atomic<int> finished{0};
  std::promise<void> all_finished;
  constexpr int kWatches = 64;
  for (int i = 0; i < kWatches; ++i) {
    channels.push_back(std::make_shared<EventChannel>(1));
    outputs.push_back(std::make_shared<ServerOutput>());
    watch_server_output(run.app(), channels.back(), outputs.back(), 1, [&] {
      if (++finished == kWatches) all_finished.set_value();
    });
  }
  EXPECT_EQ(run.app().runtime().block_on([] { return 7; }), 7);
  EXPECT_EQ(finished.load(), 0);

  testing::internal::CaptureStderr();
  for (auto& channel : channels) {
    channel->push(CommandEvent::stderr_line("bye"));
    channel->producer_done();
  }
  all_finished.get_future().wait();
  (void)testing::internal::GetCapturedStderr();
  for (auto& output : outputs) EXPECT_EQ(output->copy_lines(), std::vector<std::string>{"bye"});
  // The watches have let go of what they held.
  for (auto& channel : channels) EXPECT_EQ(channel.use_count(), 1);
}

// A managed state that tells on which thread the application that holds it ended.
struct EndWitness {
  explicit EndWitness(std::shared_ptr<std::promise<std::thread::id>> ended) : ended(std::move(ended)) {}
  ~EndWitness() { ended->set_value(std::this_thread::get_id()); }
  std::shared_ptr<std::promise<std::thread::id>> ended;
};

TEST(OutputWatcherEnd, LetsGoOfTheApplicationBeforeItSaysItHasFinished) {
  // Whoever waits for the watch's end and then lets go of the application ends it on its own
  // thread, with the runtime's threads joined. A watch still holding the application would end
  // it on a runtime thread instead, which hands the runtime to a detached thread: a test process
  // could then exit with threads of that runtime still starting.
  auto ended = std::make_shared<std::promise<std::thread::id>>();
  std::future<std::thread::id> ended_on = ended->get_future();
  fw::Builder builder = server_test::supervision_builder();
  builder.manage_shared(std::make_shared<EndWitness>(ended));
  auto run = std::make_unique<server_test::HeadlessRun>(std::move(builder));
  auto channel = std::make_shared<EventChannel>(1);
  std::promise<void> finished;
  std::promise<void> dropped;
  std::future<void> dropped_seen = dropped.get_future();
  watch_server_output(run->app(), channel, std::make_shared<ServerOutput>(), 1, [&] {
    finished.set_value();
    // The worker stays in the watch's task while the test lets go of the application, so that a
    // handle the task still held would be the last one. Bounded: once the application has ended
    // on the test's thread, that thread waits for this worker to finish.
    (void)dropped_seen.wait_for(std::chrono::milliseconds(300));
  });
  channel->producer_done();
  finished.get_future().wait();
  run.reset();
  dropped.set_value();
  EXPECT_EQ(ended_on.get(), std::this_thread::get_id()) << "the application ended on a runtime thread";
}

}  // namespace
}  // namespace brivel
