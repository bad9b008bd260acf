/*
 * Tests how the shell reacts when its server child stops. on_server_stopped counts a stop only for
 * the current generation's child that is still in the Sidecar slot, and then starts a restart
 * under a new generation. A restart for a stale generation, or one that comes after Running.wanted
 * is cleared, does nothing. The parameterized suite sets a restart against app exit at three
 * points and checks that the exit leaves no child, no launch thread and no later generation.
 * SupervisionRoad runs the assembled application against a fixture server to check the whole
 * sequence of restarts and the failure dialog.
 */
#include "src/server/server_supervisor.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "src/run.hpp"
#include "src/server/session_file.hpp"
#include "framework/process/sidecar.hpp"
#include "tests/unit/server/server_test_support.hpp"

namespace brivel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using server_test::HeadlessRun;

// Runs a shell that execs sleep, so the child's pid is the sleeper itself; it fills a slot as a
// server child. A failed spawn throws, which fails the test.
fw::process::ChildHandle sleeper_child() {
  fw::process::SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "exec sleep 30"};
  auto spawned = fw::process::spawn_sidecar(options);
  if (!spawned) throw std::runtime_error(spawned.error());
  // Only the child handle is kept; the event channel that spawn_sidecar pairs with it is dropped
  // here.
  return std::move(spawned->second);
}

class RestartPolicy : public testing::Test {
 protected:
  // A fresh supervisor over the same app reports the count, so the stop count is kept outside any
  // one ServerSupervisor object.
  std::uint32_t stops() { return ServerSupervisor(run.app()).stop_count(); }
  // Only the shell's managed states are built, so no server starts unless a test launches one.
  HeadlessRun run{server_test::supervision_builder()};
};

// The slot holds the current generation 3, but the stop reports 2, so it is neither counted nor
// allowed to clear the slot.
TEST_F(RestartPolicy, AStaleGenerationIsNotCounted) {
  run.app().state<Startup>().generation = 3;
  fw::process::ChildHandle child = sleeper_child();
  {
    Sidecar& sidecar = run.app().state<Sidecar>();
    std::lock_guard lock(sidecar.mutex);
    // The test keeps its own handle to the child so it can kill the sleeper at the end; the slot
    // is written under the sidecar mutex.
    sidecar.slot = SidecarSlot{3, child};
  }
  on_server_stopped(run.app(), 2);
  EXPECT_EQ(stops(), 0u);
  EXPECT_TRUE(run.app().state<Sidecar>().slot.has_value()) << "the current server's slot is left alone";
  (void)child.kill();
}

TEST_F(RestartPolicy, AServerAlreadyTakenOutIsNotCounted) {
  // Current generation, but an exit or an update restart has emptied the slot, or it holds
  // another generation's child.
  run.app().state<Startup>().generation = 4;
  // First case: the slot is empty.
  on_server_stopped(run.app(), 4);
  EXPECT_EQ(stops(), 0u);

  fw::process::ChildHandle child = sleeper_child();
  {
    Sidecar& sidecar = run.app().state<Sidecar>();
    std::lock_guard lock(sidecar.mutex);
    // Second case: the slot holds generation 3 while the stop reports the current generation 4.
    sidecar.slot = SidecarSlot{3, child};
  }
  on_server_stopped(run.app(), 4);
  EXPECT_EQ(stops(), 0u);
  // The other generation's child is not taken out of the slot.
  EXPECT_EQ(run.app().state<Sidecar>().slot->generation, 3u);
  (void)child.kill();
}

TEST_F(RestartPolicy, AStaleRestartDoesNothing) {
  run.app().state<Startup>().generation = 6;
  run.app().state<Running>().wanted = true;
  // The restart is for generation 5 while 6 is current, so it returns before touching Running or
  // taking a generation.
  restart_server_thread_main(run.app(), 5);
  EXPECT_TRUE(run.app().state<Running>().wanted.load()) << "Running is left as it was";
  EXPECT_EQ(run.app().state<Startup>().generation.load(), 6u) << "no new generation";
}

// Restart against exit. The restart decides and starts its launch under one hold of the
// start lock; wherever an exit lands relative to that hold, no server outlives the exit and
// no generation is taken after it.
enum class ExitLands {
  BeforeTheRestart,            // the exit has run to its end
  BegunButNotYetLocked,        // the exit has cleared Running and waits for the lock
  AfterTheRestartStartedOne,   // the restart's launch is under way
};

struct RestartExitCase {
  const char* name;
  ExitLands when;
  // The exit itself takes one generation and a restart that launched takes another. In
  // RestartFirst that gives 5, then 6 at the restart, then 7 at the exit. In the other two rows
  // only the exit advances, from 5 to 6.
  std::uint64_t generation_after;  // from 5, the stopped server's generation
};

class RestartAgainstExit : public testing::TestWithParam<RestartExitCase> {
 protected:
  void SetUp() override {
    // Without an installed fixture server no launch can run, so the case is skipped rather than
    // failed.
    if (!server_test::install_fixture_server()) GTEST_SKIP() << "node is not installed";
  }
  // Declared before run, so the machine-wide lock is released only after the run's teardown has
  // stopped any server.
  server_test::LaunchLock launch_lock;
  HeadlessRun run{server_test::supervision_builder()};
};

TEST_P(RestartAgainstExit, NoServerOutlivesTheExit) {
  const RestartExitCase& c = GetParam();
  // Written into this test's data directory, the mode makes each fixture server report ready.
  run.fixture_mode("ready");
  run.start();
  constexpr std::uint64_t kStopped = 5;
  // Pretends that a server of generation 5 was running and wanted, as if it had just stopped.
  run.app().state<Startup>().generation = kStopped;
  run.app().state<Running>().wanted = true;
  ServerSupervisor supervisor(run.app());
  switch (c.when) {
    case ExitLands::BeforeTheRestart:
      // The exit runs to its end before the restart, so the restart must find Running cleared and
      // start nothing.
      run.app().exit(0);
      ASSERT_EQ(run.wait_exit(), 0);
      supervisor.restart(kStopped);
      break;
    case ExitLands::BegunButNotYetLocked:
      // The exit's first step, which it takes before the lock.
      run.app().state<Running>().wanted.exchange(false);
      supervisor.restart(kStopped);
      // The generation is still 5 here; the later rise to 6 comes from the exit.
      EXPECT_EQ(run.generation(), kStopped) << "a restart must not start anything once an exit has begun";
      EXPECT_EQ(run.app().state<OwnedThreads>().held(), 0u) << "no launch thread";
      run.app().exit(0);
      ASSERT_EQ(run.wait_exit(), 0);
      break;
    case ExitLands::AfterTheRestartStartedOne:
      // The restart takes generation 6 and starts its launch thread; the exit that follows must
      // stop that launch and join the thread.
      supervisor.restart(kStopped);
      EXPECT_EQ(run.generation(), kStopped + 1);
      run.app().exit(0);
      ASSERT_EQ(run.wait_exit(), 0);
      break;
  }
  EXPECT_EQ(run.generation(), c.generation_after);
  EXPECT_FALSE(run.app().state<Running>().wanted.load());
  EXPECT_EQ(run.app().state<OwnedThreads>().held(), 0u) << "every launch thread joined at exit";
  EXPECT_FALSE(run.current_child_pid());
  // Every fixture process that wrote a report must be gone, not only the one in the slot.
  for (const auto& report : run.fixture_reports()) EXPECT_TRUE(server_test::process_gone(report["pid"].get<int>()));
  // A launch cut short by the exit neither navigates the main window nor shows a dialog.
  EXPECT_TRUE(run.backend().navigations("main").empty());
  EXPECT_TRUE(run.backend().message_boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, RestartAgainstExit,
                         testing::Values(RestartExitCase{"ExitFirst", ExitLands::BeforeTheRestart, 6},
                                         RestartExitCase{"ExitBegun", ExitLands::BegunButNotYetLocked, 6},
                                         RestartExitCase{"RestartFirst", ExitLands::AfterTheRestartStartedOne, 7}),
                         [](const testing::TestParamInfo<RestartExitCase>& info) { return std::string(info.param.name); });

// A ready server of generation 2 stops: the stop is counted once and the restart takes generation
// 3 while Running stays wanted.
TEST_F(RestartPolicy, AReadyServersStopIsCountedAndStartsARestartInANewGeneration) {
  if (!server_test::install_fixture_server()) GTEST_SKIP() << "node is not installed";
  server_test::LaunchLock launch_lock;
  run.fixture_mode("ready");
  run.start();
  run.app().state<Startup>().generation = 2;
  run.app().state<Running>().wanted = true;
  {
    Sidecar& sidecar = run.app().state<Sidecar>();
    std::lock_guard lock(sidecar.mutex);
    sidecar.slot = SidecarSlot{2, sleeper_child()};
  }
  // Stderr is captured to find the restart notice.
  testing::internal::CaptureStderr();
  on_server_stopped(run.app(), 2);
  // The restart runs on its own thread, so the test polls for the new generation for up to 10
  // seconds.
  ASSERT_TRUE(run.backend().wait_until([&] { return run.generation() == 3; }, 10s)) << "the restart's generation";
  EXPECT_EQ(stops(), 1u);
  EXPECT_TRUE(run.app().state<Running>().wanted.load());
  // Whatever the restart's launch is doing, the exit stops it and joins its thread.
  run.app().exit(0);
  EXPECT_EQ(run.wait_exit(), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[shell] server stopped unexpectedly, starting it again\n"), std::string::npos) << err;
  EXPECT_EQ(run.app().state<OwnedThreads>().held(), 0u);
  EXPECT_FALSE(run.current_child_pid());
}

// The whole road on the assembled application: set-up starts the server, each kill of a
// ready server restarts it in a new generation, the fourth gives up with the dialog.
class SupervisionRoad : public testing::Test {
 protected:
  // The old clipboard capture is removed so that a test whose dialog answer copies nothing finds
  // no file.
  void SetUp() override {
    if (!server_test::install_fixture_server()) GTEST_SKIP() << "node is not installed";
    fs::remove(server_test::clipboard_capture());
  }

  std::uint32_t stops() { return ServerSupervisor(run.app()).stop_count(); }
  std::size_t navigations() { return run.backend().navigations("main").size(); }

  server_test::LaunchLock launch_lock;
  // With the full context, assemble_app's set-up starts the server itself once run.start() is
  // called.
  HeadlessRun run{assemble_app(), /*full_context=*/true};
};

TEST_F(SupervisionRoad, ThreeRestartsThenTheDialog) {
  run.fixture_mode("ready");
  run.backend().answer_message_boxes_with({fw::MessageBoxAnswer::Role::Ok, "Copy details"});
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  run.start();

  // The URL of a launch carries its port and its 64-hex-digit session key.
  static const std::regex url_pattern(R"(http://127\.0\.0\.1:(\d+)/__brivel/session\?k=([0-9a-f]{64}))");
  std::set<std::string> keys;
  std::vector<pid_t> pids;
  for (std::size_t launch = 1; launch <= 4; ++launch) {
    SCOPED_TRACE("launch " + std::to_string(launch));
    // Launch n is known to be up once the main window has seen n navigations.
    ASSERT_TRUE(run.backend().wait_until([&] { return navigations() == launch; }, 30s));
    std::string url = run.backend().navigations("main").back();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(url, match, url_pattern)) << url;
    keys.insert(match[2]);
    // The session file on disk must name the same port and key as the URL the window loaded.
    EXPECT_EQ(server_test::read_file(run.data_dir() / "session.json"),
              session_file_json(static_cast<std::uint16_t>(std::stoi(match[1])), match[2].str()));
    // Launch n runs in generation n, after n - 1 counted stops.
    EXPECT_EQ(run.generation(), launch);
    EXPECT_EQ(stops(), launch - 1);
    auto pid = run.current_child_pid();
    ASSERT_TRUE(pid);
    pids.push_back(*pid);
    // Killing a ready server counts as an unexpected stop: the first three kills are restarted,
    // and the fourth leads to the dialog.
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
  }

  // After the dialog the application exits with code 1.
  EXPECT_EQ(run.wait_exit(), 1);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(keys.size(), 4u) << "a new key for every launch";
  EXPECT_EQ(stops(), 4u);
  auto boxes = run.backend().message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Brivel can't start");
  EXPECT_EQ(server_test::read_file(server_test::clipboard_capture()),
            "Brivel couldn't start its engine.\n"
            "Quit and open Brivel again. If this keeps happening, copy the details and write to support.\n\n"
            "the server stopped 4 times in this session");
  EXPECT_EQ(navigations(), 4u) << "no fifth start";
  EXPECT_EQ(run.fixture_reports().size(), 4u);
  for (pid_t pid : pids) EXPECT_TRUE(server_test::process_gone(pid));
  EXPECT_FALSE(fs::exists(run.data_dir() / "session.json")) << "removed at exit";

  std::size_t notices = 0;
  // Counts the occurrences of the notice; ++at moves the search past the match just found.
  for (std::size_t at = 0; (at = err.find("[shell] server stopped unexpectedly, starting it again\n", at)) != std::string::npos; ++at) {
    ++notices;
  }
  // One notice for each of the three restarts; the fourth stop gives up without one.
  EXPECT_EQ(notices, 3u) << err;
  EXPECT_NE(out.find("[next]  \xE2\x9C\x93 Ready in 1ms\n"), std::string::npos) << out;
  EXPECT_NE(err.find("[next] server exited: None\n"), std::string::npos) << err;
  for (const std::string& key : keys) {
    // No session key from any launch may appear in either output stream.
    EXPECT_EQ(out.find(key), std::string::npos) << "the session key is never printed";
    EXPECT_EQ(err.find(key), std::string::npos) << "the session key is never printed";
  }
}

// A server that exits before it is ready is not counted as a stop and is not restarted. The dialog
// reports the server's output and its exit status.
TEST_F(SupervisionRoad, AServerThatExitsBeforeItIsReadyIsNotRestarted) {
  run.fixture_mode("exit-before-ready");
  run.backend().answer_message_boxes_with({fw::MessageBoxAnswer::Role::Ok, "Copy details"});
  run.start();
  EXPECT_EQ(run.wait_exit(), 1);
  EXPECT_EQ(stops(), 0u);
  EXPECT_EQ(run.fixture_reports().size(), 1u);
  EXPECT_TRUE(run.backend().navigations("main").empty());
  EXPECT_FALSE(fs::exists(run.data_dir() / "session.json"));
  std::string copied = server_test::read_file(server_test::clipboard_capture());
  const std::string head =
      "Brivel couldn't start its engine.\n"
      "Quit and open Brivel again. If this keeps happening, copy the details and write to support.\n\n";
  ASSERT_TRUE(copied.starts_with(head)) << copied;
  // The details are whatever follows the fixed two-line head and the blank line.
  std::string details = copied.substr(head.size());
  // The two streams are read apart, so only the termination's place is fixed: last.
  EXPECT_NE(details.find("fixture starting"), std::string::npos) << details;
  EXPECT_NE(details.find("fixture failed: no database"), std::string::npos) << details;
  EXPECT_TRUE(details.ends_with("\nserver exited: Some(3)")) << details;
}

TEST_F(SupervisionRoad, QuitInTheDialogCopiesNothingAndStillExitsWithOne) {
  run.fixture_mode("exit-before-ready");
  // Answering with the Cancel role labelled "Quit" leaves no clipboard file, and the exit code is
  // still 1.
  run.backend().answer_message_boxes_with({fw::MessageBoxAnswer::Role::Cancel, "Quit"});
  run.start();
  EXPECT_EQ(run.wait_exit(), 1);
  EXPECT_EQ(run.backend().message_boxes().size(), 1u);
  EXPECT_FALSE(fs::exists(server_test::clipboard_capture()));
}

}  // namespace
}  // namespace brivel
