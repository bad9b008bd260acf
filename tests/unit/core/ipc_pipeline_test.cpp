// The IPC pipeline end to end on the headless backend: a page call goes through the top-frame
// check, the decoding, the real access check of the shell's grant table and the dispatch, and
// comes back as the answer the page would see.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/command_grants.hpp"
#include "framework/core/app.hpp"
#include "framework/headless/headless_backend.hpp"
#include "framework/core/invoke_request.hpp"
#include "framework/ipc/ipc_call.hpp"
#include "framework/core/process_plugin.hpp"
#include "framework/core/updater_plugin.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// These are the two kinds of caller the grant table lets through. The loopback server page is sent
// with packaged false, and the boot screen is sent with packaged true.
constexpr const char* kServerPage = "http://127.0.0.1:41234/__brivel/session?k=abc";
constexpr const char* kBootScreen = "app://localhost/index.html";

// These are the application's own commands, answered by the default handler. Tests iterate over
// the list to cover every granted shell command.
const std::vector<std::string> kShellCommands = {"choose_export_folder", "close_after_save", "close_guard_ready",
                                                 "update_check", "update_restart"};

// Builds the message a page sends: a JSON object with "cmd" and "args", with args defaulting to an
// empty object.
std::string call_payload(const std::string& command, json args = json::object()) {
  return json{{"cmd", command}, {"args", std::move(args)}}.dump();
}

// What the page receives, decoded: the resolved value or the rejection.
struct Outcome {
  bool ok = false;
  // On success this holds the resolved value. On failure it holds the rejection, which for the
  // framework's refusals is a JSON string with the error text.
  json value;
};

// Two windows let tests show that grants and window commands are tied to the caller's exact label.
fw::Context test_context() {
  fw::Context context;
  context.config.product_name = "Brivel";
  context.config.identifier = "app.brivel.ipc-pipeline-test";
  fw::WindowConfig main;
  main.label = "main";
  fw::WindowConfig other;
  other.label = "other";
  context.config.windows = {main, other};
  // The update facility will not start without settings; a made-up key serves.
  context.config.plugins["updater"] = {
      {"endpoints", {"https://updates.invalid/latest.json"}},
      {"pubkey",
       "dW50cnVzdGVkIGNvbW1lbnQ6IGlwYyBwaXBlbGluZSB0ZXN0IGtleQpSV1FCQWdNRUJRWUhDQUFCQWdNRUJRWUhDQWtLQ3d3TkRnOFFFUklURkJVV0Z4"
       "Z1pHaHNjSFI0Zgo="}};
  // The authority comes from the shell's real grant table, so the access checks exercised here are
  // the shipped ones.
  context.authority = std::make_shared<const fw::acl::RuntimeAuthority>(brivel::config::build_runtime_authority());
  return context;
}

// A command that reached the application's invoke handler.
struct HandledCall {
  std::string command;
  json args;
  // The label of the window the call came from. Tests compare it to show that the caller's window
  // is passed through to the handler.
  std::string window_label;
};

// The application's invoke handler for these tests. By default it answers each of the shell's
// commands with what it received and knows no other; a test may replace the behaviour.
class TestHandler {
 public:
  using Behaviour = std::function<bool(fw::InvokeRequest&)>;

  // Every call is recorded before anything else happens, so tests can count calls even when a
  // behaviour replaces the default. The behaviour is copied under the lock and run outside it, so
  // a behaviour that blocks or spawns threads never holds the mutex. Returning false tells the
  // pipeline the command is unknown.
  bool operator()(fw::InvokeRequest& request) {
    Behaviour behaviour;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back({request.command, request.args, request.window_label});
      behaviour = behaviour_;
    }
    if (behaviour) return behaviour(request);
    for (const std::string& known : kShellCommands) {
      if (request.command == known) {
        request.resolve(json{{"handled", request.command}, {"args", request.args}});
        return true;
      }
    }
    // Declining makes the pipeline answer "Command … not found".
    return false;
  }

  // Passing nullptr restores the default answers.
  void set_behaviour(Behaviour behaviour) {
    std::lock_guard lock(mutex_);
    behaviour_ = std::move(behaviour);
  }
  // Returns a copy, so the caller can read it while the loop thread keeps appending.
  std::vector<HandledCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<HandledCall> calls_;
  Behaviour behaviour_;
};

// Each test builds a fresh app on a headless backend and runs its loop on a separate thread. Calls
// enter through the backend and come back as futures.
class IpcPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fw::Builder builder;
    // The shell's own facilities: registered, yet pages must reach none of their commands.
    builder.plugin(std::make_unique<fw::ProcessPlugin>());
    builder.plugin(std::make_unique<fw::UpdaterPlugin>(fw::updater::BuildOptions{}));
    // The handler is shared by pointer, so the lambda handed to the builder and the fixture see
    // the same recorded calls and behaviour.
    auto handler = handler_;
    builder.invoke_handler([handler](fw::InvokeRequest& request) { return (*handler)(request); });
    auto backend = std::make_unique<fw::headless::HeadlessBackend>();
    // The raw pointer is taken before ownership moves into the app, and stays usable while app_
    // holds it.
    backend_ = backend.get();
    auto built = builder.build(test_context(), std::move(backend));
    ASSERT_TRUE(built) << built.error();
    app_ = std::move(*built);
    handle_ = app_->handle();
    // run_to_exit blocks until the app exits, so it runs on its own thread. TearDown ends it with
    // exit(0) and then joins.
    loop_ = std::thread([this] { app_->run_to_exit([](fw::AppHandle&, fw::RunEvent&) {}); });
    // Waiting for both windows ensures that calls from "main" or "other" find their window.
    ASSERT_TRUE(backend_->wait_until([this] { return backend_->windows_created().size() == 2; }));
  }

  void TearDown() override {
    // Worker threads started by a behaviour are joined first, while the loop they answer through
    // is still running.
    for (std::thread& worker : workers_) worker.join();
    if (loop_.joinable()) {
      handle_.exit(0);
      loop_.join();
    }
  }

  // Fires one raw message as if sent from the given window and page, waits up to ten seconds, and
  // decodes the answer as JSON. A missing answer records a failure and returns a not-ok outcome
  // instead of hanging the test. packaged marks a page served from the app's own scheme.
  Outcome call(const std::string& window, const std::string& payload, const std::string& page_url,
               bool packaged = false, bool top_frame = true) {
    auto future = backend_->fire_ipc(window, payload, page_url, packaged, top_frame);
    if (future.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "no answer to " << payload.substr(0, 200);
      return {false, "no answer"};
    }
    fw::headless::IpcAnswer answer = future.get();
    // Parsing without exceptions turns a non-JSON answer into a discarded value, which the next
    // check reports.
    json value = json::parse(answer.json, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << "answer is not JSON: " << answer.json;
    return {answer.ok, value};
  }

  Outcome call_command(const std::string& command, const std::string& page_url = kServerPage, bool packaged = false,
                       const std::string& window = "main") {
    return call(window, call_payload(command), page_url, packaged);
  }

  std::shared_ptr<TestHandler> handler_ = std::make_shared<TestHandler>();
  fw::headless::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<fw::App> app_;
  fw::AppHandle handle_;
  std::thread loop_;
  std::vector<std::thread> workers_;
};

// These are the exact refusal texts the pipeline returns, with the key inserted byte for byte.
std::string not_allowed(const std::string& key) { return "Command " + key + " not allowed by ACL"; }
std::string not_found(const std::string& key) { return "Command " + key + " not found"; }

// ---- Malformed messages ----------------------------------------------------------------------

TEST_F(IpcPipelineTest, MalformedMessagesAreRejectedBeforeTheHandler) {
  // The pad alone is as long as the limit, so the JSON wrapping around it pushes the whole message
  // over the limit.
  std::string oversized = call_payload("close_guard_ready", json{{"pad", std::string(fw::kMaxIpcPayloadBytes, 'x')}});
  struct Case {
    const char* name;
    std::string payload;
    std::string error;
  };
  // Each case fails a different decoding rule: JSON syntax (including invalid UTF-8 and trailing
  // bytes), a top-level object, "cmd" a non-empty string, "args" an object, and the size limit.
  const Case cases[] = {
      {"empty", "", "invalid IPC message: not valid JSON"},
      {"not JSON", "close_guard_ready", "invalid IPC message: not valid JSON"},
      {"truncated JSON", R"({"cmd":"close_guard_ready","args":{)", "invalid IPC message: not valid JSON"},
      {"trailing garbage", R"({"cmd":"close_guard_ready"} x)", "invalid IPC message: not valid JSON"},
      {"invalid UTF-8", "{\"cmd\":\"close_guard_ready\xff\"}", "invalid IPC message: not valid JSON"},
      {"array", R"(["close_guard_ready", {}])", "invalid IPC message: expected an object"},
      {"string", R"("close_guard_ready")", "invalid IPC message: expected an object"},
      {"null", "null", "invalid IPC message: expected an object"},
      {"no cmd", R"({"args":{}})", "invalid IPC message: \"cmd\" must be a string"},
      {"cmd a number", R"({"cmd":5})", "invalid IPC message: \"cmd\" must be a string"},
      {"cmd null", R"({"cmd":null})", "invalid IPC message: \"cmd\" must be a string"},
      {"cmd an array", R"({"cmd":["close_guard_ready"]})", "invalid IPC message: \"cmd\" must be a string"},
      {"cmd empty", R"({"cmd":""})", "invalid IPC message: \"cmd\" is empty"},
      {"args an array", R"({"cmd":"close_guard_ready","args":[true]})", "invalid IPC message: \"args\" must be an object"},
      {"args a string", R"({"cmd":"close_guard_ready","args":"ready"})", "invalid IPC message: \"args\" must be an object"},
      {"args a number", R"({"cmd":"close_guard_ready","args":1})", "invalid IPC message: \"args\" must be an object"},
      {"oversized", oversized,
       "invalid IPC message: larger than " + std::to_string(fw::kMaxIpcPayloadBytes) + " bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome = call("main", c.payload, kServerPage);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.value, c.error);
  }
  // No case reached the handler, so decoding is done before dispatch.
  EXPECT_TRUE(handler_->calls().empty());
}

TEST_F(IpcPipelineTest, PayloadsAtTheSizeLimitAndWithoutArgsAreAccepted) {
  // Exactly at the limit is still a call; "args" absent or null means no arguments.
  std::string padded = call_payload("close_guard_ready", json{{"pad", ""}});
  // Inserts x characters between the two quotes of the empty pad until the whole message is
  // exactly the limit. A message of n bytes gets limit minus n of them.
  padded.insert(padded.find("\"\"") + 1, fw::kMaxIpcPayloadBytes - padded.size(), 'x');
  ASSERT_EQ(padded.size(), fw::kMaxIpcPayloadBytes);
  EXPECT_TRUE(call("main", padded, kServerPage).ok);
  EXPECT_TRUE(call("main", R"({"cmd":"close_guard_ready"})", kServerPage).ok);
  Outcome null_args = call("main", R"({"cmd":"close_guard_ready","args":null})", kServerPage);
  EXPECT_TRUE(null_args.ok);
  // A null "args" reaches the handler as an empty object, which the default handler echoes back.
  EXPECT_EQ(null_args.value["args"], json::object());
  EXPECT_EQ(handler_->calls().size(), 3u);
}

TEST_F(IpcPipelineTest, DeeplyNestedArgumentsNeitherCrashNorBlock) {
  // Well under the size limit, but deep enough to overflow any recursive parser, copy or
  // destructor: refused as a message, whether or not the command is granted and would read
  // its arguments.
  constexpr std::size_t kDepth = 100'000;
  for (const std::string command : {"plugin:event|listen", "close_guard_ready"}) {
    SCOPED_TRACE(command);
    // The payload is 100,000 opening brackets followed by as many closing ones. The refusal names
    // a limit of 512 levels.
    std::string payload = R"({"cmd":")" + command + R"(","args":{"a":)" + std::string(kDepth, '[') +
                          std::string(kDepth, ']') + "}}";
    Outcome refused = call("main", payload, kServerPage);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "invalid IPC message: nested deeper than 512 levels");
  }
  EXPECT_TRUE(handler_->calls().empty());
  // The loop still answers.
  EXPECT_TRUE(call_command("close_guard_ready").ok);
}

// ---- Frames and access ------------------------------------------------------------------------

TEST_F(IpcPipelineTest, SubFrameCallsAreRefusedWhateverTheyCall) {
  // One command goes to the application's handler and one to a framework window command. Each is
  // sent from both a remote and a packaged page.
  for (const std::string& command : {std::string("close_guard_ready"), std::string("plugin:window|start_dragging")}) {
    SCOPED_TRACE(command);
    Outcome remote = call("main", call_payload(command), kServerPage, false, /*top_frame=*/false);
    EXPECT_FALSE(remote.ok);
    EXPECT_EQ(remote.value, "IPC calls are only accepted from the top frame");
    Outcome packaged = call("main", call_payload(command), kBootScreen, true, /*top_frame=*/false);
    EXPECT_FALSE(packaged.ok);
    EXPECT_EQ(packaged.value, "IPC calls are only accepted from the top frame");
  }
  // The frame is checked first: a sub-frame learns nothing about what it sent.
  EXPECT_EQ(call("main", "not json", kServerPage, false, false).value, "IPC calls are only accepted from the top frame");
  EXPECT_TRUE(handler_->calls().empty());
  // No drag reached the window either.
  EXPECT_EQ(backend_->drag_requests("main"), 0);
}

TEST_F(IpcPipelineTest, UngrantedKeysAreRefusedBeforeAnyHandler) {
  struct Case {
    std::string key;
    const char* page;
    bool packaged;
  };
  // A granted key's exact bytes are required. The explicit length 13 keeps the trailing NUL byte
  // in one key, which a C string would drop.
  const Case cases[] = {
      // Framework commands that only the shell's own pages may call, and ones nobody may.
      {"plugin:event|listen", kServerPage, false},
      {"plugin:window|is_maximized", kServerPage, false},
      {"plugin:window|set_title", kServerPage, false},
      {"plugin:window|set_title", kBootScreen, true},
      {"plugin:app|version", kServerPage, false},
      {"plugin:shell|spawn", kBootScreen, true},
      {"plugin:shell|execute", kServerPage, false},
      {"plugin:updater|check", kBootScreen, true},
      {"plugin:updater|download_and_install", kServerPage, false},
      // Near misses of the shell's own keys: exact bytes only.
      {"Update_check", kServerPage, false},
      {"UPDATE_CHECK", kServerPage, false},
      {"update-check", kServerPage, false},
      {"update_check ", kServerPage, false},
      {" update_check", kServerPage, false},
      {"update_chec", kServerPage, false},
      {"update_checks", kServerPage, false},
      {"update_check\n", kBootScreen, true},
      {std::string("update_check\0", 13), kServerPage, false},
      {"close_guard_ready|", kServerPage, false},
      {"plugin:window|start_dragging ", kServerPage, false},
      {"plugin:window|Start_dragging", kServerPage, false},
      {"plugin:window", kServerPage, false},
      {"plugin:|start_dragging", kServerPage, false},
      {"plugin:", kServerPage, false},
  };
  for (const Case& c : cases) {
    // The key is dumped as JSON in the trace so that control and NUL characters show up readably.
    SCOPED_TRACE(json(c.key).dump() + " from " + c.page);
    Outcome outcome = call_command(c.key, c.page, c.packaged);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.value, not_allowed(c.key));
  }
  // Refusal happens before dispatch, so the handler saw nothing.
  EXPECT_TRUE(handler_->calls().empty());
  EXPECT_EQ(backend_->drag_requests("main"), 0);
}

TEST_F(IpcPipelineTest, GrantedShellCommandsReachTheHandlerFromTheServerAndTheBootScreen) {
  struct Page {
    const char* url;
    bool packaged;
  };
  const Page pages[] = {
      {"http://127.0.0.1:41234/", false},
      {"http://127.0.0.1:1/", false},
      {"http://127.0.0.1:65535/any/path?q#f", false},
      {"http://127.0.0.1/", false},
      {"http://127.0.0.1:3000/__brivel/session?k=abc", false},
      {"http://localhost:8080/deep/er/page.html?x=1&y=2#top", false},
      {kBootScreen, true},
      {"app://localhost/nested/page.html", true},
  };
  // Eight pages times five commands gives 40 expected handler calls, all from window "main".
  std::size_t expected_calls = 0;
  for (const Page& page : pages) {
    for (const std::string& command : kShellCommands) {
      SCOPED_TRACE(command + " from " + page.url);
      json args = {{"ready", true}, {"current", "/tmp"}};
      Outcome outcome = call("main", call_payload(command, args), page.url, page.packaged);
      EXPECT_TRUE(outcome.ok) << outcome.value;
      EXPECT_EQ(outcome.value, (json{{"handled", command}, {"args", args}}));
      ++expected_calls;
    }
  }
  auto calls = handler_->calls();
  ASSERT_EQ(calls.size(), expected_calls);
  for (const HandledCall& handled : calls) EXPECT_EQ(handled.window_label, "main");
}

TEST_F(IpcPipelineTest, OtherOriginsAndWindowsAreRefusedEveryShellCommand) {
  struct Caller {
    const char* window;
    const char* url;
    bool packaged;
  };
  // Refused callers include other schemes and hosts that only contain a loopback name. So are a
  // userinfo prefix, a loopback URL in the query, a remote page naming the packaged scheme, and
  // any window label other than exactly "main".
  const Caller callers[] = {
      {"main", "https://127.0.0.1:41234/", false},
      {"main", "https://localhost:41234/", false},
      {"main", "http://127.0.0.2:41234/", false},
      {"main", "http://[::1]:41234/", false},
      {"main", "http://localhost.example.com:41234/", false},
      {"main", "http://127.0.0.1.example.com/", false},
      {"main", "http://127.0.0.1:80@evil.example/", false},
      {"main", "http://evil.example/?next=http://127.0.0.1:41234/", false},
      {"main", "ws://127.0.0.1:41234/", false},
      {"main", "file:///tmp/page.html", false},
      {"main", "about:blank", false},
      {"main", "", false},
      // A remote page that names the packaged scheme is still a remote page.
      {"main", kBootScreen, false},
      {"other", kServerPage, false},
      {"other", kBootScreen, true},
      {"Main", kServerPage, false},
      {"main ", kServerPage, false},
      {"", kBootScreen, true},
  };
  for (const Caller& caller : callers) {
    for (const std::string& command :
         {std::string("close_guard_ready"), std::string("update_check"), std::string("plugin:window|start_dragging"),
          std::string("plugin:window|internal_toggle_maximize")}) {
      SCOPED_TRACE(command + " from window \"" + caller.window + "\" at \"" + caller.url + "\"");
      Outcome outcome = call(caller.window, call_payload(command), caller.url, caller.packaged);
      EXPECT_FALSE(outcome.ok);
      EXPECT_EQ(outcome.value, not_allowed(command));
    }
  }
  EXPECT_TRUE(handler_->calls().empty());
  // Refused window commands had no effect on either window.
  EXPECT_EQ(backend_->drag_requests("main") + backend_->drag_requests("other"), 0);
  EXPECT_EQ(backend_->maximize_toggles("main") + backend_->maximize_toggles("other"), 0);
}

TEST_F(IpcPipelineTest, GrantedKeysThatNoHandlerKnowsAreNotFound) {
  struct Case {
    std::string key;
    const char* page;
    bool packaged;
  };
  // These keys are granted but get no handler answer. The application's handler declines
  // update_restart, and the framework answers not found for facilities it does not provide.
  const Case cases[] = {
      // The handler declines a shell command it does not (yet) offer.
      {"update_restart", kServerPage, false},
      // Framework facilities that are granted to the boot screen but not built, or whose
      // command the facility does not offer.
      {"plugin:app|version", kBootScreen, true},
      {"plugin:path|resolve", kBootScreen, true},
      {"plugin:event|listen", kBootScreen, true},
      {"plugin:window|is_maximized", kBootScreen, true},
      {"plugin:window|title", kBootScreen, true},
  };
  // Only close_guard_ready is handled; every other command is declined.
  handler_->set_behaviour([](fw::InvokeRequest& request) {
    if (request.command != "close_guard_ready") return false;
    request.resolve(nullptr);
    return true;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Outcome outcome = call_command(c.key, c.page, c.packaged);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.value, not_found(c.key));
  }
  // Only the application's own command went to the application's handler.
  auto calls = handler_->calls();
  // Framework keys never go to the application's handler, so update_restart is its only recorded
  // call.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].command, "update_restart");
}

TEST_F(IpcPipelineTest, WindowCommandsActOnTheCallingWindow) {
  struct Case {
    const char* page;
    bool packaged;
  };
  const Case pages[] = {{kServerPage, false}, {"http://localhost:5173/", false}, {kBootScreen, true}};
  int expected = 0;
  for (const Case& page : pages) {
    SCOPED_TRACE(page.page);
    Outcome drag = call_command("plugin:window|start_dragging", page.page, page.packaged);
    EXPECT_TRUE(drag.ok) << drag.value;
    EXPECT_EQ(drag.value, nullptr);
    Outcome maximize = call_command("plugin:window|internal_toggle_maximize", page.page, page.packaged);
    EXPECT_TRUE(maximize.ok) << maximize.value;
    EXPECT_EQ(maximize.value, nullptr);
    // Each page runs both commands once more, so both counts rise by one per page.
    ++expected;
    // The window acts on the loop after the answer, as a real window does.
    ASSERT_TRUE(backend_->wait_until([&] { return backend_->maximize_toggles("main") == expected; }));
    EXPECT_EQ(backend_->drag_requests("main"), expected);
    EXPECT_EQ(backend_->maximize_toggles("main"), expected);
  }
  // Arguments naming another window change nothing: the caller's window is the target.
  EXPECT_TRUE(call("main", call_payload("plugin:window|start_dragging", {{"label", "other"}}), kServerPage).ok);
  ASSERT_TRUE(backend_->wait_until([&] { return backend_->drag_requests("main") == expected + 1; }));
  EXPECT_EQ(backend_->drag_requests("main"), expected + 1);
  // Neither command touched "other".
  EXPECT_EQ(backend_->drag_requests("other"), 0);
  EXPECT_EQ(backend_->maximize_toggles("other"), 0);
  // Window commands are served by the framework, so the application's handler saw none.
  EXPECT_TRUE(handler_->calls().empty());
}

// ---- Answers ------------------------------------------------------------------------------

TEST_F(IpcPipelineTest, AHandlerMayAnswerLaterFromAnotherThread) {
  // The worker blocks on this latch until the test lets it answer.
  std::latch release(1);
  // Lets the worker go even when an assertion below ends the test early.
  struct Releaser {
    std::latch& latch;
    bool done = false;
    // Counts down at most once, whether called by the test or by the destructor. A std::latch must
    // not be counted below zero.
    void operator()() {
      if (!done) latch.count_down();
      done = true;
    }
    ~Releaser() { (*this)(); }
  } releaser{release};
  handler_->set_behaviour([this, &release](fw::InvokeRequest& request) {
    // The responder is copied out of the request so the worker can answer after the handler
    // returns. Returning true tells the pipeline the call has been taken over.
    auto responder = request.responder;
    workers_.emplace_back([responder, &release] {
      release.wait();
      responder->resolve(json{{"from", "worker"}});
    });
    return true;
  });
  // Fired directly rather than through call, so the test can watch the future before it is
  // settled.
  auto future = backend_->fire_ipc("main", call_payload("update_check"), kServerPage, false);
  ASSERT_TRUE(backend_->wait_until([this] { return handler_->calls().size() == 1; }));
  // Taken over and not yet answered: no "not found" and no other answer in the meantime.
  EXPECT_EQ(future.wait_for(50ms), std::future_status::timeout);
  releaser();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  fw::headless::IpcAnswer answer = future.get();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(json::parse(answer.json), (json{{"from", "worker"}}));
}

TEST_F(IpcPipelineTest, OnlyTheFirstAnswerCounts) {
  handler_->set_behaviour([](fw::InvokeRequest& request) {
    // Once the first resolve lands, the later reject and resolve are ignored.
    request.resolve("first");
    request.reject("second");
    request.resolve("third");
    return true;
  });
  Outcome outcome = call_command("close_after_save");
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.value, "first");

  // A handler that answered and then says it does not know the command keeps its answer too.
  handler_->set_behaviour([](fw::InvokeRequest& request) {
    request.reject("handled after all");
    return false;
  });
  Outcome declined = call_command("close_guard_ready");
  EXPECT_FALSE(declined.ok);
  EXPECT_EQ(declined.value, "handled after all");
}

TEST_F(IpcPipelineTest, RacingAnswersFromTwoThreadsDeliverExactlyOne) {
  constexpr int kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    // The count of three covers both workers and the handler. Neither answer is attempted until
    // the handler has started both threads.
    auto start = std::make_shared<std::latch>(3);
    handler_->set_behaviour([this, start](fw::InvokeRequest& request) {
      auto responder = request.responder;
      for (int which = 0; which < 2; ++which) {
        workers_.emplace_back([responder, start, which] {
          start->arrive_and_wait();
          if (which == 0) {
            responder->resolve("resolved");
          } else {
            responder->reject("rejected");
          }
        });
      }
      // The handler waits too, so both workers are released together while the call is still
      // inside the handler.
      start->arrive_and_wait();
      return true;
    });
    // The backend's reply settles a promise: a second delivery would throw on the loop.
    Outcome outcome = call_command("update_check");
    // Either answer may win, but the value must match the kind of answer that was delivered.
    EXPECT_EQ(outcome.value, outcome.ok ? json("resolved") : json("rejected"));
  }
  // Each round adds two workers, so 100 threads are joined here before the final check.
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  // The loop survived every round.
  handler_->set_behaviour(nullptr);
  EXPECT_TRUE(call_command("close_guard_ready").ok);
}

TEST_F(IpcPipelineTest, AThrowingHandlerRejectsTheCallAndTheLoopGoesOn) {
  handler_->set_behaviour([](fw::InvokeRequest& request) -> bool {
    if (request.command == "update_check") throw std::runtime_error("boom");
    // The message of a thrown std::exception becomes the rejection. Anything else thrown gives the
    // generic "Command … failed".
    throw 42;  // not even a std::exception
  });
  Outcome thrown = call_command("update_check");
  EXPECT_FALSE(thrown.ok);
  EXPECT_EQ(thrown.value, "boom");
  Outcome odd = call_command("close_guard_ready");
  EXPECT_FALSE(odd.ok);
  EXPECT_EQ(odd.value, "Command close_guard_ready failed");
  handler_->set_behaviour(nullptr);
  // Restoring the default shows the loop still dispatches after both throws.
  EXPECT_TRUE(call_command("close_guard_ready").ok);
}

TEST_F(IpcPipelineTest, CommandsGetTheApplicationAndEitherArgumentsOrBytes) {
  struct Seen {
    std::string identifier;
    bool bytes_payload = false;
    std::vector<std::uint8_t> bytes;
    json args;
  };
  auto seen = std::make_shared<std::vector<Seen>>();
  handler_->set_behaviour([seen](fw::InvokeRequest& request) {
    // request.app is tested before use, so a call without an app would record an empty identifier.
    seen->push_back({request.app ? request.app.config().identifier : "", request.has_bytes_payload(),
                     request.bytes.value_or(std::vector<std::uint8_t>{}), request.args});
    request.resolve(nullptr);
    return true;
  });
  // The test expects the base64 text under "bytes" to arrive decoded as the four bytes checked
  // below, with args left as an empty object.
  EXPECT_TRUE(call("main", R"({"cmd":"close_guard_ready","bytes":"3q2+7w=="})", kServerPage).ok);
  EXPECT_TRUE(call("main", call_payload("close_guard_ready", {{"ready", true}}), kServerPage).ok);
  ASSERT_EQ(seen->size(), 2u);
  EXPECT_EQ((*seen)[0].identifier, "app.brivel.ipc-pipeline-test");
  EXPECT_TRUE((*seen)[0].bytes_payload);
  EXPECT_EQ((*seen)[0].bytes, (std::vector<std::uint8_t>{0xde, 0xad, 0xbe, 0xef}));
  EXPECT_EQ((*seen)[0].args, json::object());
  EXPECT_FALSE((*seen)[1].bytes_payload);
  EXPECT_EQ((*seen)[1].args, (json{{"ready", true}}));
  // A bytes payload is checked like any other call: refused before any handler when ungranted.
  Outcome refused = call("main", R"({"cmd":"plugin:shell|spawn","bytes":"AA=="})", kServerPage);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, not_allowed("plugin:shell|spawn"));
  EXPECT_EQ(seen->size(), 2u);
}

TEST_F(IpcPipelineTest, HostileCommandNamesComeBackEscapedAndIntact) {
  // The names include text that closes a script string or tag, Unicode line and paragraph
  // separators, and control characters. A NUL byte is kept by the length 8, and multi-byte UTF-8
  // is included too.
  const std::string names[] = {
      "\"); alert(1); (\"",
      "</script><script>alert(1)</script>",
      "line\u2028separator\u2029paragraph",
      "back\\slash 'single' `tick` ${x}",
      "tab\tnew\nline\rreturn",
      std::string("nul\0byte", 8),
      "\x01\x1f control",
      "emoji \xF0\x9F\x98\x80 and accents \xC3\xA9",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(json(name).dump());
    auto future = backend_->fire_ipc("main", call_payload(name), kServerPage, false);
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    fw::headless::IpcAnswer answer = future.get();
    EXPECT_FALSE(answer.ok);
    // One JSON string token whose text is the refusal with the name byte for byte.
    json value = json::parse(answer.json, nullptr, false);
    ASSERT_TRUE(value.is_string()) << answer.json;
    EXPECT_EQ(value.get<std::string>(), not_allowed(name));
    // Nothing that ends a string or a line in a script survives unescaped.
    std::string inner = answer.json.substr(1, answer.json.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] == '\\') {
        ++i;
        continue;
      }
      EXPECT_NE(inner[i], '"') << "unescaped quote at " << i;
      EXPECT_GE(static_cast<unsigned char>(inner[i]), 0x20) << "raw control character at " << i;
    }
  }
  // Every hostile name was refused before dispatch.
  EXPECT_TRUE(handler_->calls().empty());
}

}  // namespace
