// Checking and staging in a headless application against a real HTTPS update server.
#include <gtest/gtest.h>

#include <future>
#include <latch>

#include "framework/core/invoke_request.hpp"
#include "framework/process/event_channel.hpp"
#include "src/bridge/invoke_handler.hpp"
#include "src/server/output_watcher.hpp"
#include "src/server/server_output.hpp"

#include "src/updates/check_and_stage.hpp"
#include "src/updates/update_commands.hpp"
#include "unit/updates/update_app.hpp"

namespace brivel {
namespace {

using namespace update_test;
using nlohmann::json;

// Holds one server, one signing key and one temporary directory for all the UpdateApp instances a
// test makes. Each offer replaces the check route, so only the latest offer is announced.
class CheckAndStageTest : public ::testing::Test {
 protected:
  // Offers `version` with a package signed for it; returns the package's bytes.
  std::string offer(const std::string& version, const std::string& signed_for = "") {
    std::string package = "package " + version;
    fs::path file = files_ / ("p-" + version);
    write_file(file, package);
    server_.file_route("/pkg/" + version, file);
    server_.json_route(kCheckPath, {{"version", version},
                                    {"url", server_.origin() + "/pkg/" + version},
                                    {"signature", key_.sign(package, comment_for(signed_for.empty() ? version : signed_for))}});
    return package;
  }
  // The server counts every request since the fixture was created, so tests compare differences
  // and not totals.
  size_t requests() const { return server_.requests().size(); }

  UpdateServer server_;
  SigningKey key_;
  TempDir files_;
};

std::string event_for(const std::string& version) {
  // The exact script expected in the main window. Here the version is spliced in inside quotes,
  // while update_ready_script below is checked for JSON escaping.
  return "window.dispatchEvent(new CustomEvent('brivel:update-ready',{detail:{version:\"" + version + "\"}}))";
}

// The offer is "v1.4.1", but both the answer and the staged update carry 1.4.1. The event is
// delivered asynchronously, so the test waits for it before comparing.
TEST_F(CheckAndStageTest, ANewerReleaseIsStagedAndAnnounced) {
  UpdateApp app(server_, key_);
  std::string package = offer("v1.4.1");
  auto result = update_check(app.app());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->dump(), R"({"ready":true,"version":"1.4.1"})");
  {
    // The staged entry is read under the pending mutex.
    std::lock_guard lock(app.pending().mutex);
    ASSERT_TRUE(app.pending().staged);
    EXPECT_EQ(app.pending().staged->update.version, "1.4.1");
    EXPECT_EQ(std::string(app.pending().staged->bytes.begin(), app.pending().staged->bytes.end()), package);
  }
  ASSERT_TRUE(app.backend().wait_until([&] { return !app.backend().scripts("main").empty(); }));
  EXPECT_EQ(app.backend().scripts("main"), std::vector<std::string>{event_for("1.4.1")});
}

// Once an update is staged, update_check answers from it without any request, even when a newer
// release is on offer. No second event is sent.
TEST_F(CheckAndStageTest, AStagedPairAnswersAtOnceWithoutRequestOrEvent) {
  UpdateApp app(server_, key_);
  offer("1.4.1");
  ASSERT_TRUE(update_check(app.app()));
  ASSERT_TRUE(app.backend().wait_until([&] { return app.backend().scripts("main").size() == 1; }));
  size_t before = requests();
  offer("1.5.0");  // a later release is not noticed while one is staged
  auto again = update_check(app.app());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->dump(), R"({"ready":true,"version":"1.4.1"})");
  EXPECT_EQ(requests(), before);
  EXPECT_EQ(app.backend().scripts("main").size(), 1u);
}

TEST_F(CheckAndStageTest, NothingNewerIsReadyFalse) {
  UpdateApp app(server_, key_);
  // An equal version, a lower one and a "v"-prefixed equal one all answer ready false, and so does
  // a 204 below. None of them stages anything or sends an event.
  for (std::string version : {"1.4.0", "1.3.0", "v1.4.0"}) {
    SCOPED_TRACE(version);
    offer(version);
    auto result = update_check(app.app());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->dump(), R"({"ready":false})");
  }
  server_.status_route(kCheckPath, 204);
  EXPECT_EQ(update_check(app.app())->dump(), R"({"ready":false})");
  EXPECT_FALSE(staged_version(app.pending()));
  EXPECT_TRUE(app.backend().scripts("main").empty());
}

// A failed fetch, a failed download and a version mismatch each stage nothing and send no event.
// The next run therefore checks and downloads again.
TEST_F(CheckAndStageTest, FailuresStoreNothingAndTheNextRunTriesAgain) {
  UpdateApp app(server_, key_);
  server_.status_route(kCheckPath, 404);
  EXPECT_EQ(update_check(app.app()).error(), "Could not fetch a valid release JSON from the remote");

  server_.json_route(kCheckPath, {{"version", "1.4.1"}, {"url", server_.origin() + "/pkg/gone"}, {"signature", "s"}});
  server_.status_route("/pkg/gone", 500);
  EXPECT_EQ(update_check(app.app()).error(), "Download request failed with status: 500 Internal Server Error");

  offer("1.4.1", "1.4.2");
  EXPECT_TRUE(update_check(app.app()).error().starts_with("The update was signed for version 1.4.2 but the update "
                                                         "endpoint announced version 1.4.1."));
  EXPECT_FALSE(staged_version(app.pending()));
  EXPECT_TRUE(app.backend().scripts("main").empty());

  // The next run downloads again.
  offer("1.4.1");
  size_t before = requests();
  ASSERT_TRUE(update_check(app.app()));
  // Two new requests: the check and the package download.
  EXPECT_EQ(requests(), before + 2);
  EXPECT_EQ(staged_version(app.pending()), "1.4.1");
}

// Without a main window, the update is still staged and reported ready. No window is created to
// receive the event.
TEST_F(CheckAndStageTest, WithoutAMainWindowThePairIsStagedWithoutAnEvent) {
  UpdateApp app(server_, key_, {.main_window = false, .dpkg_root = {}});
  offer("1.4.1");
  auto result = check_and_stage_update(app.app());
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->ready);
  EXPECT_EQ(staged_version(app.pending()), "1.4.1");
  EXPECT_TRUE(app.backend().windows_created().empty());
}

// Four runs start together. The server holds back the package until all four have asked for it, or
// three seconds pass. One check and one download in total means later runs join the run already in
// progress and get its result. On success one event is sent; on failure none.
TEST_F(CheckAndStageTest, OverlappingRunsShareOneDownloadAndOneAnswer) {
  constexpr int kRuns = 4;
  struct Case {
    std::string name;
    int status;          // the package's answer
    std::string answer;  // what every run completes with
    size_t events;
  } cases[] = {
      {"staged", 200, R"({"ready":true,"version":"1.4.1"})", 1},
      {"failed", 500, "Download request failed with status: 500 Internal Server Error", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateApp app(server_, key_);
    offer("1.4.1");
    // The package is held until every run has asked for it, or for a few seconds when fewer
    // ask: long after the runs, all started at once, have reached the check.
    fs::path file = files_ / "p-1.4.1";
    server_.route("/pkg/1.4.1",
                  {{"status", c.status}, {"file", file.string()}, {"gather", kRuns}, {"gather_ms", 3000}});
    size_t before = requests();
    std::latch start(kRuns);
    // Each slot starts as a failure, so a run that never assigned its slot would show up as "not
    // run".
    std::vector<fw::Result<UpdateCheckResult>> results(kRuns, fw::fail("not run"));
    std::vector<std::thread> runs;
    for (int i = 0; i < kRuns; ++i) {
      runs.emplace_back([&, i] {
        // The latch releases all four threads at once, so their checks overlap.
        start.arrive_and_wait();
        results[i] = check_and_stage_update(app.app());
      });
    }
    for (auto& run : runs) run.join();
    for (auto& result : results) {
      // A success is compared as its JSON text and a failure as its error text, so both kinds of
      // answer share one expected string.
      EXPECT_EQ(result ? result->to_json().dump() : result.error(), c.answer);
    }
    // One check and one download in all.
    EXPECT_EQ(requests() - before, 2u);
    if (c.events > 0) {
      ASSERT_TRUE(app.backend().wait_until([&] { return app.backend().scripts("main").size() == c.events; }));
    }
    EXPECT_EQ(app.backend().scripts("main").size(), c.events);
    EXPECT_EQ(staged_version(app.pending()), c.status == 200 ? std::optional<std::string>("1.4.1") : std::nullopt);
  }
}

TEST_F(CheckAndStageTest, AnUpdaterAppWithoutEndpointsFailsWithTheFacilityText) {
  // The facility stops the build for an endpoint that is not https ...
  fw::Context context;
  // The http endpoint makes builder.build fail, and the updater's error gets the facility prefix.
  context.config.plugins["updater"] = {{"endpoints", {"http://127.0.0.1:1/x"}}, {"pubkey", key_.public_key()}};
  fw::Builder builder;
  builder.plugin(std::make_unique<fw::UpdaterPlugin>(fw::updater::BuildOptions{}));
  auto built = builder.build(std::move(context), std::make_unique<fw::headless::HeadlessBackend>());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(),
            "failed to initialise the updater facility: The updater endpoint `http://127.0.0.1:1/x` does not use the "
            "https scheme; only https endpoints are allowed.");
  // ... and an updater made without any endpoint says so.
  fw::Context empty;
  empty.config.plugins["updater"] = {{"pubkey", key_.public_key()}};
  fw::Builder second;
  second.plugin(std::make_unique<fw::UpdaterPlugin>(fw::updater::BuildOptions{}));
  second.manage<Pending>();
  auto app = second.build(std::move(empty), std::make_unique<fw::headless::HeadlessBackend>());
  ASSERT_TRUE(app) << app.error();
  // Without endpoints the build succeeds, but the check fails with the updater's own text.
  EXPECT_EQ(check_and_stage_update((*app)->handle()).error(), "Updater does not have any endpoints set.");
}

// Hands a page call to the shell's command handler on the main thread; the future gets the
// answer (whether it resolved, and its JSON).
std::future<std::pair<bool, json>> invoke(const fw::AppHandle& app, const std::string& command, json args = json::object()) {
  auto promise = std::make_shared<std::promise<std::pair<bool, json>>>();
  auto answer = promise->get_future();
  auto request = std::make_shared<fw::InvokeRequest>();
  request->command = command;
  request->args = std::move(args);
  request->window_label = "main";
  request->webview_label = "main";
  request->responder = std::make_shared<fw::Responder>(
      [promise](bool ok, std::string text) { promise->set_value({ok, json::parse(text)}); });
  request->app = app;
  // The handler must run on the main thread. The inner expectation checks that invoke_handler took
  // the command.
  EXPECT_TRUE(app.run_on_main_thread([request] { EXPECT_TRUE(invoke_handler(*request)); }));
  return answer;
}

template <class Condition>
bool eventually(Condition condition) {
  // Polls every 20 ms until the condition holds, giving up after 30 seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST_F(CheckAndStageTest, ThePageCallResolvesWithTheResultAndRejectsWithTheText) {
  UpdateApp app(server_, key_);
  server_.status_route(kCheckPath, 404);
  auto failed = invoke(app.app(), "update_check");
  ASSERT_EQ(failed.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(failed.get(), std::make_pair(false, json("Could not fetch a valid release JSON from the remote")));

  offer("1.4.1");
  auto staged = invoke(app.app(), "update_check");
  ASSERT_EQ(staged.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(staged.get(), std::make_pair(true, json{{"ready", true}, {"version", "1.4.1"}}));
}

TEST_F(CheckAndStageTest, ChecksHeldByAStalledServerLeaveTheWorkersFree) {
  UpdateApp app(server_, key_);
  // The server answers the check with its headers, then nothing.
  server_.route(kCheckPath, {{"status", 200}, {"headers", {{"content-type", "application/json"}}}, {"stall", true}});
  // More checks than the runtime has workers (it never has more than eight).
  std::vector<std::future<std::pair<bool, json>>> checks;
  // Each invoke returns at once. The checks run elsewhere, and their futures are collected here.
  for (int i = 0; i < 16; ++i) checks.push_back(invoke(app.app(), "update_check"));
  // One check is held at the server; the others wait for its answer.
  ASSERT_TRUE(eventually([&] { return requests() >= 1; })) << requests() << " checks reached the server";

  // The server's output is still relayed...
  auto channel = std::make_shared<fw::process::EventChannel>(1);
  auto output = std::make_shared<ServerOutput>();
  std::promise<void> watch_ended;
  // The final callback fulfils watch_ended once the watch ends, which happens after producer_done
  // below.
  watch_server_output(app.app(), channel, output, 1, [&watch_ended] { watch_ended.set_value(); });
  channel->push(fw::process::CommandEvent::stdout_line("compiled in 12ms"));
  EXPECT_TRUE(eventually([&] { return output->copy_lines() == std::vector<std::string>{"compiled in 12ms"}; }));
  channel->producer_done();
  EXPECT_EQ(watch_ended.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // ...other commands answer...
  auto ready = invoke(app.app(), "close_guard_ready", {{"ready", true}});
  ASSERT_EQ(ready.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(ready.get(), std::make_pair(true, json(nullptr)));
  // ...and tasks still run on the workers.
  std::promise<void> ran;
  // If stalled checks had taken up all the workers, this task would never run and the wait would
  // time out.
  app.app().runtime().spawn([&ran] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

  // The server goes away: every held check ends with the transport error, nothing staged.
  server_.stop();
  for (auto& check : checks) {
    // A long wait, because each held check ends only when its connection fails.
    ASSERT_EQ(check.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    auto [resolved, answer] = check.get();
    EXPECT_FALSE(resolved);
    // Every check rejects with the transport error text, matched by prefix.
    EXPECT_TRUE(answer.get<std::string>().starts_with("error sending request for url (")) << answer;
  }
  std::lock_guard lock(app.pending().mutex);
  EXPECT_FALSE(app.pending().staged);
}

// update_ready_script has to embed any version as a JSON string made only of printable ASCII.
// Quotes, script tags, line and paragraph separators and control characters must come out escaped,
// so they cannot break out of the script.
TEST(UpdateReadyScript, TheVersionIsAJsonStringWhateverItHolds) {
  const std::string prefix = "window.dispatchEvent(new CustomEvent('brivel:update-ready',{detail:{version:";
  const std::string suffix = "}}))";
  for (const std::string& version : {std::string("1.4.1"), std::string("\"}}));alert(1);//"),
                                     std::string("</script><script>x()</script>"), std::string("a\\\"b\n\u2028\u2029'"),
                                     std::string("bad \xff utf-8")}) {
    SCOPED_TRACE(version);
    std::string script = update_ready_script(version);
    ASSERT_TRUE(script.starts_with(prefix));
    ASSERT_TRUE(script.ends_with(suffix));
    std::string literal = script.substr(prefix.size(), script.size() - prefix.size() - suffix.size());
    // Every byte must be in 0x20 to 0x7E, so U+2028, U+2029 and newlines have to appear as
    // escapes.
    for (unsigned char c : literal) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "raw byte " << int(c);
    auto decoded = json::parse(literal);
    ASSERT_TRUE(decoded.is_string());
    // The input that is not valid UTF-8 only has to decode to some string. Its content is not
    // compared.
    if (version.find('\xff') == std::string::npos) {
      EXPECT_EQ(decoded.get<std::string>(), version);
    }
  }
}

}  // namespace
}  // namespace brivel
