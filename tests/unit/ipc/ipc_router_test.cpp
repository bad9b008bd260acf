// The IPC router on its own: the order of its steps, the command look-up, the two kinds of
// payload and the answer, with a hand-made grant table and recording handlers.
#include "framework/ipc/ipc_router.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/acl/command_key.hpp"
#include "framework/ipc/ipc_call.hpp"

namespace fw {
namespace {

using nlohmann::json;

constexpr const char* kPage = "http://127.0.0.1:4000/";

std::shared_ptr<const acl::RuntimeAuthority> authority_for(std::initializer_list<const char*> keys) {
  acl::CommandGrants allowed;
  for (const char* key : keys) {
    // One grant per key, so a key listed twice would just gain a second, identical grant.
    allowed[key].push_back(acl::CommandGrant{acl::PageOrigin::remote(*acl::UrlPattern::compile("http://127.0.0.1:*")),
                                             {*acl::GlobPattern::compile("main")},
                                             {},
                                             std::nullopt});
  }
  return std::make_shared<const acl::RuntimeAuthority>(acl::Manifests{}, std::move(allowed), acl::CommandGrants{},
                                                       acl::CommandScopes{}, acl::GlobalScopes{}, true);
}

// Every answer the router gave, in order.
struct Answers {
  // Guards the list because a kept responder may answer from another thread, as in the last router
  // test.
  std::mutex mutex;
  std::vector<std::pair<bool, json>> list;

  // Each route gets a fresh responder that parses the answer text as JSON and appends (ok, value);
  // a resolved "dragging" is thus compared as the JSON string "dragging", and a rejection message
  // likewise.
  std::shared_ptr<Responder> responder() {
    return std::make_shared<Responder>([this](bool ok, std::string text) {
      std::lock_guard lock(mutex);
      list.emplace_back(ok, json::parse(text));
    });
  }
};

// What a handler was given.
struct Seen {
  std::string table;  // "window" or "app"
  std::string name;
  // Kept by value so a test can look at command, args, bytes and labels after the route has
  // returned.
  CommandCall call;
};

// The webview label always equals the window label; passing top_frame false builds the sub-frame
// message that the router refuses before anything else.
IpcMessage message(std::string payload, bool top_frame = true, std::string window = "main") {
  IpcMessage m;
  m.window_label = window;
  m.webview_label = window;
  m.top_frame = top_frame;
  m.page_url = kPage;
  m.payload = std::move(payload);
  return m;
}

// Args default to an empty object, so payload("save") sends {"cmd":"save","args":{}} and the
// handler sees args == {}.
std::string payload(const std::string& command, json args = json::object()) {
  return json{{"cmd", command}, {"args", std::move(args)}}.dump();
}

class IpcRouterTest : public ::testing::Test {
 protected:
  // A window facility that knows "start_dragging", and an application that knows "save".
  IpcRouter router(std::initializer_list<const char*> granted) {
    // A handler that returns false declines the name, and the router then answers "Command ... not
    // found" even though the call was granted.
    CommandTable table;
    // Records the call before deciding, so declined names such as "close" still appear in seen.
    table.add_facility("window", [this](std::string name, CommandCall call) {
      seen.push_back({"window", name, call});
      if (name != "start_dragging") return false;
      call.resolve("dragging");
      return true;
    });
    // When behaviour is set it replaces the application logic after the call is recorded; tests
    // use it to throw, to keep the responder or to resolve with null.
    table.set_application([this](std::string name, CommandCall call) {
      seen.push_back({"app", name, call});
      if (behaviour) return behaviour(call);
      if (name != "save") return false;
      call.resolve(json{{"saved", call.args}});
      return true;
    });
    // Both handlers capture this, so the router must not be used after the fixture is gone.
    return IpcRouter(authority_for(granted), std::move(table));
  }

  // Routes one message and expects exactly one answer to have come back before route returns; with
  // no answer at all it yields {false, null} so the caller's checks fail instead of reading an
  // empty list.
  std::pair<bool, json> route(const IpcRouter& r, const IpcMessage& m) {
    std::size_t before = answers.list.size();
    r.route(m, answers.responder());
    EXPECT_EQ(answers.list.size(), before + 1) << "one answer per call";
    return answers.list.empty() ? std::pair<bool, json>{false, nullptr} : answers.list.back();
  }

  Answers answers;
  std::vector<Seen> seen;
  // Empty by default, in which case the application handler only knows "save".
  std::function<bool(CommandCall&)> behaviour;
};

// The cases follow the router's steps: frame, size, JSON, command name, grant, look-up, handler;
// each message is built to fail at one step, and the pairs show that earlier steps win.
TEST_F(IpcRouterTest, EachCallStopsAtTheFirstStepItFails) {
  // Some granted keys have no handler that takes them, so the look-up step, not the access step,
  // refuses those calls.
  IpcRouter r = router({"save", "plugin:window|start_dragging", "plugin:window|close", "plugin:shell|spawn",
                        "plugin:window", "unknown"});
  // The padding alone is kMaxIpcPayloadBytes characters, so the JSON around it pushes the whole
  // payload over the limit.
  std::string oversized = payload("save", {{"pad", std::string(kMaxIpcPayloadBytes, 'x')}});
  struct Case {
    const char* name;
    IpcMessage message;
    bool ok;
    json answer;
  };
  // "not json" from a sub-frame gets the frame error and an oversized ungranted call gets the size
  // error, showing that frame and size are judged before parsing and the grant.
  const Case cases[] = {
      {"sub-frame, whatever it sends", message("not json", false), false,
       "IPC calls are only accepted from the top frame"},
      {"sub-frame, a granted call", message(payload("save"), false), false,
       "IPC calls are only accepted from the top frame"},
      {"oversized, though ungranted", message(payload("nope", {{"pad", std::string(kMaxIpcPayloadBytes, 'x')}})),
       false, "invalid IPC message: larger than " + std::to_string(kMaxIpcPayloadBytes) + " bytes"},
      {"oversized, granted", message(oversized), false,
       "invalid IPC message: larger than " + std::to_string(kMaxIpcPayloadBytes) + " bytes"},
      {"not JSON", message("{"), false, "invalid IPC message: not valid JSON"},
      {"empty command name", message(R"({"cmd":""})"), false, "invalid IPC message: \"cmd\" is empty"},
      {"ungranted", message(payload("nope")), false, "Command nope not allowed by ACL"},
      {"granted, other window", message(payload("save"), true, "other"), false, "Command save not allowed by ACL"},
      {"granted, unknown facility", message(payload("plugin:shell|spawn")), false,
       "Command plugin:shell|spawn not found"},
      {"granted, facility prefix without a bar", message(payload("plugin:window")), false,
       "Command plugin:window not found"},
      {"granted, facility declines", message(payload("plugin:window|close")), false,
       "Command plugin:window|close not found"},
      {"granted, application declines", message(payload("unknown")), false, "Command unknown not found"},
      {"granted facility command", message(payload("plugin:window|start_dragging")), true, "dragging"},
      {"granted application command", message(payload("save", {{"a", 1}})), true, json{{"saved", {{"a", 1}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row routes through the same router and answer list, so the one-answer check in route
    // holds per row.
    auto [ok, answer] = route(r, c.message);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(answer, c.answer);
  }
}

// With a null authority even a call the application would resolve gets the access refusal, and the
// handler never runs.
TEST_F(IpcRouterTest, WithoutAnAuthorityEveryCallIsRefused) {
  CommandTable table;
  table.set_application([](std::string, CommandCall call) {
    call.resolve("ran");
    return true;
  });
  IpcRouter r(nullptr, std::move(table));
  auto [ok, answer] = route(r, message(payload("save")));
  EXPECT_FALSE(ok);
  EXPECT_EQ(answer, "Command save not allowed by ACL");
}

// A facility handler gets only the part after the bar ("start_dragging") as its name, while
// call.command keeps the whole key.
TEST_F(IpcRouterTest, HandlersGetTheirNameAndTheWholeCall) {
  IpcRouter r = router({"save", "plugin:window|start_dragging", "plugin:window|close"});
  route(r, message(payload("save", {{"path", "/tmp/x"}})));
  route(r, message(payload("plugin:window|start_dragging", {{"label", "other"}})));
  // "close" is declined by the facility, yet it is recorded, which makes three calls seen.
  route(r, message(payload("plugin:window|close")));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].table, "app");
  EXPECT_EQ(seen[0].name, "save");
  EXPECT_EQ(seen[0].call.command, "save");
  EXPECT_EQ(seen[0].call.args, (json{{"path", "/tmp/x"}}));
  EXPECT_FALSE(seen[0].call.has_bytes_payload());
  EXPECT_EQ(seen[0].call.window_label, "main");
  EXPECT_EQ(seen[0].call.webview_label, "main");
  EXPECT_EQ(seen[1].table, "window");
  EXPECT_EQ(seen[1].name, "start_dragging");
  EXPECT_EQ(seen[1].call.command, "plugin:window|start_dragging");
  EXPECT_EQ(seen[2].name, "close");
}

TEST_F(IpcRouterTest, ARawBytesPayloadReachesTheHandlerAsBytes) {
  IpcRouter r = router({"save"});
  struct Case {
    const char* name;
    std::string payload;
    std::vector<std::uint8_t> bytes;
  };
  // The 256 byte values 0 to 255 in order, the expected result of the last case.
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  std::string all_base64 =
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTV"
      "FVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqK"
      "mqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3"
      "+/w==";
  // An empty base64 text still counts as a bytes payload with zero bytes, and "args": null is
  // accepted beside bytes; in every case args reaches the handler as an empty object.
  const Case cases[] = {
      {"four bytes", R"({"cmd":"save","bytes":"AAEC/w=="})", {0, 1, 2, 255}},
      {"no bytes", R"({"cmd":"save","bytes":""})", {}},
      {"args null beside bytes", R"({"cmd":"save","args":null,"bytes":"eA=="})", {'x'}},
      {"every byte value", R"({"cmd":"save","bytes":")" + all_base64 + "\"}", all},
  };
  // Resolves with null so every case answers ok whatever the bytes were.
  behaviour = [](CommandCall& call) {
    call.resolve(nullptr);
    return true;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per case so seen[0] is always this case's call.
    seen.clear();
    auto [ok, answer] = route(r, message(c.payload));
    EXPECT_TRUE(ok) << answer;
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_TRUE(seen[0].call.has_bytes_payload());
    EXPECT_EQ(*seen[0].call.bytes, c.bytes);
    EXPECT_EQ(seen[0].call.args, json::object());
  }
}

TEST_F(IpcRouterTest, MalformedBytesPayloadsAreRefusedAsMessages) {
  IpcRouter r = router({"save"});
  struct Case {
    const char* payload;
    const char* error;
  };
  // Refused here: bytes that are not a string, text with characters outside base64, a length that
  // is not a multiple of four, a non-ASCII character, args beside bytes (even an empty object),
  // and an empty command name.
  const Case cases[] = {
      {R"({"cmd":"save","bytes":5})", "invalid IPC message: \"bytes\" must be base64 text"},
      {R"({"cmd":"save","bytes":null})", "invalid IPC message: \"bytes\" must be base64 text"},
      {R"({"cmd":"save","bytes":"not base64!"})", "invalid IPC message: \"bytes\" must be base64 text"},
      {R"({"cmd":"save","bytes":"AAE"})", "invalid IPC message: \"bytes\" must be base64 text"},
      {"{\"cmd\":\"save\",\"bytes\":\"aGVs\u00e8G8=\"}", "invalid IPC message: \"bytes\" must be base64 text"},
      {R"({"cmd":"save","bytes":"AAEC","args":{}})", "invalid IPC message: \"args\" and \"bytes\" together"},
      {R"({"cmd":"","bytes":"AAEC"})", "invalid IPC message: \"cmd\" is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    auto [ok, answer] = route(r, message(c.payload));
    EXPECT_FALSE(ok);
    EXPECT_EQ(answer, c.error);
  }
  // No case got as far as a handler.
  EXPECT_TRUE(seen.empty());
}

TEST_F(IpcRouterTest, WhatAHandlerThrowsRejectsThatCall) {
  IpcRouter r = router({"save"});
  // A std::exception's message becomes the rejection text.
  behaviour = [](CommandCall&) -> bool { throw std::runtime_error("disk full"); };
  EXPECT_EQ(route(r, message(payload("save"))), (std::pair<bool, json>{false, "disk full"}));
  // Anything thrown that is not a std::exception gets the generic "Command <name> failed".
  behaviour = [](CommandCall&) -> bool { throw 42; };
  EXPECT_EQ(route(r, message(payload("save"))), (std::pair<bool, json>{false, "Command save failed"}));
  // An answer given before the throw stands.
  behaviour = [](CommandCall& call) -> bool {
    call.resolve("kept");
    throw std::runtime_error("late");
  };
  // The late throw does not turn the earlier resolve into a rejection, and route still sees one
  // answer.
  EXPECT_EQ(route(r, message(payload("save"))), (std::pair<bool, json>{true, "kept"}));
}

TEST_F(IpcRouterTest, AHandlerThatTookTheCallAnswersLaterOnceFromAnyThread) {
  IpcRouter r = router({"save"});
  std::shared_ptr<Responder> kept;
  // Returning true without answering takes the call over; copying the shared responder keeps it
  // usable after the handler returns.
  behaviour = [&kept](CommandCall& call) {
    kept = call.responder;
    return true;
  };
  // Called directly rather than through route(), whose check expects an answer before it returns.
  r.route(message(payload("save")), answers.responder());
  EXPECT_TRUE(answers.list.empty()) << "taken over: no answer yet";
  ASSERT_TRUE(kept);
  // Both threads pass the latch together, so resolve and reject race on the same responder.
  std::latch start(2);
  std::thread a([&] {
    start.arrive_and_wait();
    kept->resolve("from a");
  });
  std::thread b([&] {
    start.arrive_and_wait();
    kept->reject("from b");
  });
  a.join();
  b.join();
  // Only the first of the two answers reaches the list.
  ASSERT_EQ(answers.list.size(), 1u);
  // The ok flag tells which thread won: true means resolve came first.
  EXPECT_EQ(answers.list[0].second, answers.list[0].first ? json("from a") : json("from b"));
}

TEST(CommandTableTest, TheFirstFacilityOfANameStays) {
  CommandTable table;
  // add_facility reports whether the name was taken; the second "window" is refused and the first
  // handler stays.
  EXPECT_TRUE(table.add_facility("window", [](std::string, CommandCall) { return true; }));
  EXPECT_FALSE(table.add_facility("window", [](std::string, CommandCall) { return false; }));
  // The key built for command "x" of facility "window" finds the first handler, which returns
  // true.
  auto route = table.find(acl::facility_command_key("window", "x"));
  ASSERT_NE(route.handler, nullptr);
  EXPECT_TRUE((*route.handler)("x", CommandCall{}));
  // No application handler: application keys lead nowhere.
  EXPECT_EQ(table.find("save").handler, nullptr);
}

}  // namespace
}  // namespace fw
