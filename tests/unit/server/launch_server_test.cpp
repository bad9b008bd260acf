/*
 * Tests launching the bundled node server: building its session URL and command, picking its
 * directory, and running launch_server end to end against a fixture server inside a headless app.
 * The LaunchServer fixture marks a server as wanted by taking a new Startup generation, then runs
 * launch_server on its own thread with that generation and a readiness deadline. Tests then
 * inspect the navigations, session files, fixture reports, message boxes, captured stderr and the
 * clipboard capture. Failing launches end in a dialog answered with "Copy details", and the app
 * exits with 1. Stale generations, stop requests and exits end a launch without any dialog.
 */
#include "src/server/launch_server.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <latch>
#include <regex>

#include "framework/base/os_error.hpp"
#include "src/server/port_reservation.hpp"
#include "src/server/server_env.hpp"
#include "src/server/session_file.hpp"
#include "src/server/server_supervisor.hpp"
#include "tests/unit/server/server_test_support.hpp"

namespace brivel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using server_test::HeadlessRun;

TEST(SessionUrl, Format) {
  EXPECT_EQ(session_url(41730, "ab12"), "http://127.0.0.1:41730/__brivel/session?k=ab12");
}

// The program path is checked against executable_dir, so the command does not depend on the test's
// working directory.
TEST(ServerCommand, BrivelNodeBesideTheExecutableWithPipedStreams) {
  HeadlessRun run(server_test::supervision_builder());
  auto command = server_command(run.app());
  ASSERT_TRUE(command) << command.error();
  EXPECT_EQ(command->program, server_test::executable_dir() / "brivel-node");
  EXPECT_EQ(command->stdin_mode, fw::process::Stdio::Pipe);
  EXPECT_EQ(command->stdout_mode, fw::process::Stdio::Pipe);
  EXPECT_EQ(command->stderr_mode, fw::process::Stdio::Pipe);
}

// Each row feeds server_directory either a resolved script path or an error. A path with a parent
// yields that parent, and a bare file name yields a fixed error. An unresolved script's error text
// comes back unchanged.
TEST(ServerDirectory, TheScriptsParentOrTheReason) {
  struct Case {
    const char* trace;
    fw::Result<fs::path> script;
    std::string expected;  // the directory, or the error text
    bool ok;
  };
  const std::vector<Case> cases = {
      {"beside the executable", fs::path("/opt/brivel/server/server.js"), "/opt/brivel/server", true},
      {"no parent", fs::path("server.js"), "bundled server directory not found", false},
      {"not resolved", fw::fail("invalid resource path: server/server.js"), "invalid resource path: server/server.js",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    auto dir = server_directory(c.script);
    // Success is checked against the row before the value or error is read, so a row that went the
    // other way stops here instead of dereferencing the wrong side.
    ASSERT_EQ(static_cast<bool>(dir), c.ok);
    EXPECT_EQ(c.ok ? dir->string() : dir.error(), c.expected);
  }
}

// With wanted already set, start_server must leave the generation at 2. A second start while one
// is wanted takes no generation and launches nothing.
TEST(StartServer, DoesNothingWhileAServerIsAlreadyWanted) {
  HeadlessRun run(server_test::supervision_builder());
  run.app().state<Startup>().generation = 2;
  run.app().state<Running>().wanted = true;
  start_server(run.app());
  EXPECT_EQ(run.app().state<Startup>().generation.load(), 2u) << "no generation is taken";
  EXPECT_TRUE(run.app().state<Running>().wanted.load());
}

// The parsed session URL of a navigation.
struct SessionTarget {
  std::uint16_t port = 0;
  std::string key;
};

// Only the exact loopback form with a 64-hex-digit key matches; anything else yields nullopt, so
// callers fail on ASSERT_TRUE(target) and print the URL.
std::optional<SessionTarget> parse_session_url(const std::string& url) {
  static const std::regex pattern(R"(http://127\.0\.0\.1:(\d+)/__brivel/session\?k=([0-9a-f]{64}))");
  std::smatch match;
  if (!std::regex_match(url, match, pattern)) return std::nullopt;
  return SessionTarget{static_cast<std::uint16_t>(std::stoi(match[1])), match[2]};
}

class LaunchServer : public testing::Test {
 protected:
  void SetUp() override {
    // The capture is removed so that copied_details sees only what this test copied.
    if (!server_test::install_fixture_server()) GTEST_SKIP() << "node is not installed";
    fs::remove(server_test::clipboard_capture());
  }

  // A server is wanted: what start_server does, without starting the launch thread.
  std::uint64_t want_server() {
    Startup& startup = run.app().state<Startup>();
    std::lock_guard lock(startup.lock);
    run.app().state<Running>().wanted = true;
    // fetch_add returns the old value, so starting from 0 the caller gets 1, the generation now
    // current. Both changes are made under startup.lock, as start_server makes them.
    return startup.generation.fetch_add(1) + 1;
  }

  std::thread launch(std::uint64_t generation, std::chrono::milliseconds deadline) {
    // The thread is returned unjoined; each caller joins it before checking results.
    return std::thread([app = run.app(), generation, deadline] { launch_server(app, generation, deadline); });
  }

  // Waits until every task posted so far has run on the main thread.
  void drain_main_thread() {
    // The promise is owned jointly by the posted task, so it stays alive even if this wait times
    // out and returns first.
    auto done = std::make_shared<std::promise<void>>();
    auto ran = done->get_future();
    ASSERT_TRUE(run.app().run_on_main_thread([done] { done->set_value(); }));
    ASSERT_EQ(ran.wait_for(10s), std::future_status::ready);
  }

  std::string copied_details() {
    std::string copied = server_test::read_file(server_test::clipboard_capture());
    const std::string head =
        "Brivel couldn't start its engine.\n"
        "Quit and open Brivel again. If this keeps happening, copy the details and write to support.\n\n";
    EXPECT_TRUE(copied.starts_with(head)) << copied;
    // When the heading is missing, the failure is recorded and the whole text is returned, so the
    // later comparison shows what was copied.
    return copied.starts_with(head) ? copied.substr(head.size()) : copied;
  }

  // Declared before run, so the lock is taken before the HeadlessRun exists and released only
  // after it is destroyed.
  server_test::LaunchLock launch_lock;
  HeadlessRun run{server_test::supervision_builder()};
};

TEST_F(LaunchServer, ReadyServerGetsItsCommandEnvironmentSessionFileAndNavigation) {
  run.fixture_mode("ready");
  fs::create_directories(run.data_dir());
  // Stale files are written first, to show that the launch overwrites session.json and removes
  // session.key.
  server_test::write_file(run.data_dir() / "session.json", "stale");
  server_test::write_file(run.data_dir() / "session.key", "stale");
  run.start();
  std::uint64_t generation = want_server();
  std::thread launcher = launch(generation, 30s);
  launcher.join();

  // The navigation reaches the backend asynchronously after the launcher returns, so the test
  // waits for it instead of reading at once.
  ASSERT_TRUE(run.backend().wait_until([&] { return run.backend().navigations("main").size() == 1; }));
  auto target = parse_session_url(run.backend().navigations("main")[0]);
  ASSERT_TRUE(target) << run.backend().navigations("main")[0];
  EXPECT_EQ(server_test::read_file(run.data_dir() / "session.json"), session_file_json(target->port, target->key));
  EXPECT_FALSE(fs::exists(run.data_dir() / "session.key"));
  EXPECT_TRUE(run.backend().message_boxes().empty());

  auto reports = run.fixture_reports();
  ASSERT_EQ(reports.size(), 1u);
  const auto& report = reports[0];
  // The fixture reports what node saw: the script beside the executable, the guard preloaded, and
  // the server directory as its working directory.
  EXPECT_EQ(report["argv"], nlohmann::json::array({(server_test::executable_dir() / "server" / "server.js").string()}));
  EXPECT_EQ(report["execArgv"], nlohmann::json::array({"--disable-warning=ExperimentalWarning", "-r", "./sidecar-guard.js"}));
  EXPECT_EQ(report["cwd"], (server_test::executable_dir() / "server").string());
  EXPECT_EQ(report["port"], std::to_string(target->port));
  EXPECT_EQ(report["hostname"], "127.0.0.1");
  EXPECT_EQ(report["nodeEnv"], "production");
  EXPECT_EQ(report["dataDir"], run.data_dir().string());
  EXPECT_EQ(report["mediaDir"], (run.data_dir() / "generated").string());
  EXPECT_EQ(report["mediaDirExists"], true);
  EXPECT_EQ(report["session"], target->key);
  EXPECT_EQ(report["path"], read_server_env().path);

  // The child is the current server, of this generation.
  auto pid = run.current_child_pid();
  ASSERT_TRUE(pid);
  EXPECT_EQ(*pid, report["pid"].get<int>());
  // The supervisor's slot carries the same generation the launch was given.
  EXPECT_EQ(run.app().state<Sidecar>().slot->generation, generation);

  // Exit: the server is killed and the session files go.
  run.app().exit(0);
  EXPECT_EQ(run.wait_exit(), 0);
  EXPECT_TRUE(server_test::process_gone(*pid));
  EXPECT_FALSE(fs::exists(run.data_dir() / "session.json"));
}

TEST_F(LaunchServer, AllTwentyServerPortsTakenUsesASystemAssignedPortEverywhere) {
  // Every port of the fixed range is held, so the server must get a port from the system outside
  // that range.
  std::vector<PortReservation> holders = server_test::hold_server_ports();
  run.fixture_mode("ready");
  run.start();
  std::thread launcher = launch(want_server(), 30s);
  launcher.join();
  ASSERT_TRUE(run.backend().wait_until([&] { return run.backend().navigations("main").size() == 1; }));
  auto target = parse_session_url(run.backend().navigations("main")[0]);
  ASSERT_TRUE(target);
  EXPECT_TRUE(target->port < kFirstServerPort || target->port >= kFirstServerPort + kServerPortCount) << target->port;
  auto reports = run.fixture_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["port"], std::to_string(target->port));
  auto file = nlohmann::json::parse(server_test::read_file(run.data_dir() / "session.json"));
  // The session file's origin and secret must match the navigated URL, port and key alike.
  EXPECT_EQ(file["origin"], "http://127.0.0.1:" + std::to_string(target->port));
  EXPECT_EQ(file["secret"], target->key);
}

// How long the "never ready" rows wait. The fixture must have started and written its report
// by then, which takes node well under a second even when the machine is busy.
constexpr auto kNeverReadyDeadline = 3s;

// mode selects the fixture's behaviour; details is the copied text expected after the dialog
// heading.
struct NeverReadyCase {
  const char* mode;
  std::string details;
};

class NeverReadyServer : public LaunchServer, public testing::WithParamInterface<NeverReadyCase> {};

TEST_P(NeverReadyServer, EndsInTheDialogWithTheCapturedLines) {
  const NeverReadyCase& c = GetParam();
  run.fixture_mode(c.mode);
  run.backend().answer_message_boxes_with({fw::MessageBoxAnswer::Role::Ok, "Copy details"});
  run.start();
  // Capturing starts before the launcher thread begins, because that thread writes the diagnostic
  // line.
  testing::internal::CaptureStderr();
  // Long enough for node to start and write its report even on a loaded machine; the wait
  // runs out in full either way, since the server never becomes ready.
  std::thread launcher = launch(want_server(), kNeverReadyDeadline);
  launcher.join();
  EXPECT_EQ(run.wait_exit(), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[shell] server never came up on port "), std::string::npos) << err;
  // The details are the server's captured output: nothing for a silent server, or its marker line.
  EXPECT_EQ(copied_details(), c.details);
  EXPECT_FALSE(fs::exists(run.data_dir() / "session.json"));
  auto reports = run.fixture_reports();
  ASSERT_EQ(reports.size(), 1u);
  // The never-ready child is killed, not left running after the app exits.
  EXPECT_TRUE(server_test::process_gone(reports[0]["pid"].get<int>()));
  EXPECT_TRUE(run.backend().navigations("main").empty());
}

// A server that writes nothing leaves empty details; one that announces readiness but never
// accepts a connection leaves its marker line.
INSTANTIATE_TEST_SUITE_P(Rows, NeverReadyServer,
                         testing::Values(NeverReadyCase{"silent", ""},
                                         NeverReadyCase{"marker-no-listen", " \xE2\x9C\x93 Ready in 1ms"}),
                         [](const testing::TestParamInfo<NeverReadyCase>& info) {
                           // gtest parameter names may hold only letters, digits and underscores,
                           // so fixed names are used instead of the mode strings, which contain
                           // hyphens.
                           return info.index == 0 ? std::string("Silent") : std::string("MarkerWithoutListener");
                         });

TEST_F(LaunchServer, SessionFileNotWrittenKillsTheServerAndReports) {
  run.fixture_mode("ready");
  // A directory sitting at the temporary file's path makes the session write fail after the server
  // is ready.
  fs::create_directories(run.data_dir() / "session.json.tmp");  // cannot be opened as a file
  run.backend().answer_message_boxes_with({fw::MessageBoxAnswer::Role::Ok, "Copy details"});
  run.start();
  std::thread launcher = launch(want_server(), 30s);
  launcher.join();
  EXPECT_EQ(run.wait_exit(), 1);
  std::string details = copied_details();
  EXPECT_TRUE(details.starts_with("failed to write session file: ")) << details;
  EXPECT_TRUE(run.backend().navigations("main").empty());
  auto reports = run.fixture_reports();
  ASSERT_EQ(reports.size(), 1u);
  // Even though the server came up, the failed write leads to it being killed and no navigation.
  EXPECT_TRUE(server_test::process_gone(reports[0]["pid"].get<int>()));
}

TEST_F(LaunchServer, NoDataDirectoryIsToldAtOnceWhateverTheGeneration) {
  run.backend().answer_message_boxes_with({fw::MessageBoxAnswer::Role::Ok, "Copy details"});
  run.start();
  // Stale and not wanted: the report goes out all the same, without a diagnostic line.
  testing::internal::CaptureStderr();
  // A data-directory error is reported with no generation and no wanted server involved, and no
  // [shell] line goes to stderr.
  EXPECT_FALSE(launch_data_dir(run.app(), fw::fail("unknown path: the home directory could not be determined")));
  EXPECT_EQ(run.wait_exit(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(copied_details(), "missing app data directory: unknown path: the home directory could not be determined");
  // A path passes through unchanged.
  EXPECT_EQ(launch_data_dir(run.app(), fs::path("/data/app")), fs::path("/data/app"));
}

// Lowers the process's descriptor limit to the lowest free descriptor, so that no new one
// can be opened, and lifts it again when it goes.
class NoNewDescriptors {
 public:
  // open returns the lowest free descriptor number; if 0 to 9 are in use it returns 10. Setting
  // the soft limit to 10 then makes the next open fail with EMFILE. Only the soft limit changes,
  // so the destructor can raise it back without privileges.
  NoNewDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(lowest);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(lowest);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~NoNewDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// The port reservation is the first step to need a new descriptor, so it fails with EMFILE before
// anything is spawned.
TEST_F(LaunchServer, NoPortCanBeReservedReportsTheSystemsError) {
  run.backend().answer_message_boxes_with({fw::MessageBoxAnswer::Role::Ok, "Copy details"});
  run.start();
  std::uint64_t generation = want_server();
  // The main thread waits until the limit is lifted: the dialog's copy needs descriptors.
  std::latch holding(1);
  std::latch release(1);
  // The main thread is parked until the limit is lifted. The dialog's copy runs there and must
  // open descriptors, which would fail while the limit is lowered.
  ASSERT_TRUE(run.app().run_on_main_thread([&] {
    holding.count_down();
    release.wait();
  }));
  // Waiting here ensures the main thread is actually parked before the limit drops.
  holding.wait();
  testing::internal::CaptureStderr();
  {
    NoNewDescriptors none;
    // Called on the test thread, inside the scope, so the limit is low for the whole launch and
    // restored before release.
    launch_server(run.app(), generation, 30s);
  }
  release.count_down();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(run.wait_exit(), 1);
  // The details are the system's error text alone, with no prefix.
  const std::string error = fw::os_error_text(EMFILE);
  EXPECT_NE(err.find("[shell] failed to reserve sidecar port: " + error + "\n"), std::string::npos) << err;
  EXPECT_EQ(copied_details(), error);
  EXPECT_TRUE(run.fixture_reports().empty());
}

TEST_F(LaunchServer, AStepBeforeTheSpawnFailingNamesThePortAndTheError) {
  // The media directory cannot be made: a file stands where it belongs.
  fs::create_directories(run.data_dir());
  // A plain file at the media directory's path makes creating the directory fail before the spawn.
  server_test::write_file(run.data_dir() / "generated", "not a directory");
  run.backend().answer_message_boxes_with({fw::MessageBoxAnswer::Role::Ok, "Copy details"});
  run.start();
  testing::internal::CaptureStderr();
  launch_server(run.app(), want_server(), 30s);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(run.wait_exit(), 1);
  // Group 1 captures the port that was reserved and group 2 the error text.
  static const std::regex line(R"(\[shell\] failed to start server on port (\d+): (.+)\n)");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(err, match, line)) << err;
  // The error text carries the system error code in the form "(os error N)".
  EXPECT_NE(match[2].str().find("(os error "), std::string::npos) << match[2];
  EXPECT_EQ(copied_details(), match[2].str()) << "the details are the error's text alone";
  EXPECT_TRUE(run.fixture_reports().empty()) << "nothing was spawned";
  // The port was let go.
  auto again = reserve_loopback_port(static_cast<std::uint16_t>(std::stoi(match[1])));
  EXPECT_TRUE(again) << again.error();
}

TEST_F(LaunchServer, AStaleLaunchDoesNothingAtAll) {
  run.fixture_mode("ready");
  server_test::write_file(run.data_dir() / "session.key", "left by an earlier run");
  run.start();
  std::uint64_t generation = want_server();
  // Taking one more generation makes the one handed to the launch stale.
  run.app().state<Startup>().generation.fetch_add(1);  // a newer start or an exit came first
  std::thread launcher = launch(generation, 30s);
  launcher.join();
  // Draining the main thread ensures that any dialog the launch posted would already be visible.
  drain_main_thread();
  // The leftover session.key survives, so the stale launch did not touch the session files.
  EXPECT_TRUE(fs::exists(run.data_dir() / "session.key"));
  EXPECT_TRUE(run.fixture_reports().empty());
  EXPECT_TRUE(run.backend().message_boxes().empty());
  EXPECT_FALSE(run.current_child_pid());
}

TEST_F(LaunchServer, AFailureWhileNoServerIsWantedIsDroppedAndTheChildKilled) {
  run.fixture_mode("silent");
  run.start();
  std::uint64_t generation = want_server();
  // Clearing wanted after taking the generation leaves the generation current but no server
  // wanted.
  run.app().state<Running>().wanted = false;
  // The wait fails once the server has surely started (it has written its report), however
  // slowly node starts on a busy machine: the launch is asked to stop.
  std::stop_source give_up;
  std::thread launcher([app = run.app(), generation, stop = give_up.get_token()] {
    launch_server(app, generation, 60s, stop);
  });
  // The fixture's report is polled for up to 30 seconds so the child has surely started. The stop
  // is requested only then, so the failure happens with a live child.
  auto until = std::chrono::steady_clock::now() + 30s;
  while (run.fixture_reports().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  give_up.request_stop();
  launcher.join();
  drain_main_thread();
  EXPECT_TRUE(run.backend().message_boxes().empty());
  // The failure is dropped: no dialog, and the app keeps running.
  EXPECT_TRUE(run.backend().running());
  EXPECT_FALSE(run.current_child_pid());
  auto reports = run.fixture_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(server_test::process_gone(reports[0]["pid"].get<int>()));
}

TEST_F(LaunchServer, AnExitDuringTheWaitEndsItWithoutADialog) {
  run.fixture_mode("silent");
  run.start();
  // Without the exit this wait would take a minute; the exit must end it at once.
  std::thread launcher = launch(want_server(), 60s);
  // Waiting for the child's pid means the exit arrives during the readiness wait, not before the
  // spawn.
  ASSERT_TRUE(run.backend().wait_until([&] { return run.current_child_pid().has_value(); }));
  pid_t pid = *run.current_child_pid();
  run.app().exit(0);
  EXPECT_EQ(run.wait_exit(), 0);
  // The launcher is joined only after the app has exited; the exit has to end the 60-second wait.
  launcher.join();
  EXPECT_TRUE(run.backend().message_boxes().empty());
  EXPECT_FALSE(fs::exists(run.data_dir() / "session.json"));
  EXPECT_TRUE(server_test::process_gone(pid));
}

}  // namespace
}  // namespace brivel
