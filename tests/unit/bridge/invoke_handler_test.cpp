// The shell's five commands: dispatch by exact name, argument errors as the page sees them,
// and the export-folder picker.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "src/bridge/export_folder.hpp"
#include "tests/unit/bridge/bridge_test_app.hpp"

namespace brivel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using bridge_test::BridgeApp;

// The argument error for a value of the wrong JSON type. Its prefix, naming the key and the
// command, is the framework's own text; the reason after it is the JSON reader's, whose
// wording is the library's, so only its presence is checked, and that it is not the
// missing-key reason.
::testing::AssertionResult is_type_mismatch(const json& answer, const std::string& key, const std::string& command) {
  if (!answer.is_string()) return ::testing::AssertionFailure() << "not a text: " << answer.dump();
  const std::string& text = answer.get_ref<const std::string&>();
  const std::string prefix = "invalid args `" + key + "` for command `" + command + "`: ";
  if (!text.starts_with(prefix)) return ::testing::AssertionFailure() << "no argument-error prefix: " << text;
  const std::string reason = text.substr(prefix.size());
  if (reason.empty() || reason.starts_with("command ")) {
    return ::testing::AssertionFailure() << "no type-mismatch reason: " << text;
  }
  return ::testing::AssertionSuccess();
}

// What a call answers: exactly `value`, or, when `mismatched_key` is set, the type-mismatch
// argument error for that key.
struct Expected {
  json value;
  const char* mismatched_key = nullptr;
};

void expect_answer(const bridge_test::Answer& answer, const std::string& command, bool ok, const Expected& expected) {
  EXPECT_EQ(answer.ok, ok);
  if (expected.mismatched_key != nullptr) {
    EXPECT_TRUE(is_type_mismatch(answer.value, expected.mismatched_key, command));
  } else {
    EXPECT_EQ(answer.value, expected.value);
  }
}

TEST(InvokeHandler, OnlyTheFiveWholeNamesAreTaken) {
  BridgeApp t;
  for (const std::string& name : std::vector<std::string>{"Close_guard_ready", "CLOSE_GUARD_READY", "close_guard_ready ", " close_guard_ready",
                                 "close_guard_read", "close_guard_ready_", "close-guard-ready", "update",
                                 std::string("update_check\0", 13), "", "choose_export_folder\n"}) {
    SCOPED_TRACE(::testing::PrintToString(name));
    auto call = t.invoke(name, json{{"ready", true}});
    EXPECT_FALSE(call.handled);
    EXPECT_FALSE(call.answered_on_return);  // the framework answers "not found"
  }
  EXPECT_FALSE(t.guard().ready.load());
  // Each of the five reaches its own body: the answer is the command's own, with arguments
  // that keep it from doing anything lasting (update_check fails in its body here, as this
  // application has no updater facility). close_after_save closes the window, so it comes last.
  struct Known {
    const char* name;
    json args;
    bool ok;
    Expected answer;
  };
  const Known known[] = {
      {"choose_export_folder", json{{"current", 5}}, false, {nullptr, "current"}},
      {"close_guard_ready", json::object(), false,
       {"invalid args `ready` for command `close_guard_ready`: command close_guard_ready missing required key ready"}},
      {"update_check", json::object(), false, {"the updater facility was not added to the application"}},
      {"update_restart", json::object(), false, {"no update"}},
      {"close_after_save", json::object(), true, {nullptr}},
  };
  for (const auto& [name, args, ok, expected] : known) {
    SCOPED_TRACE(name);
    auto call = t.invoke(name, args);
    EXPECT_TRUE(call.handled);
    expect_answer(call.get(), name, ok, expected);
  }
  EXPECT_EQ(t.exit_code.get(), 0);  // close_after_save closed the only window
}

TEST(InvokeHandler, CloseGuardReadyAnswersAtOnceAndBadArgumentsLeaveTheGuardAlone) {
  BridgeApp t;
  struct Row {
    const char* name;
    json args;
    bool ok;
    Expected answer;
  } rows[] = {
      {"no ready", json::object(), false,
       {"invalid args `ready` for command `close_guard_ready`: command close_guard_ready missing required key ready"}},
      {"ready as text", json{{"ready", "true"}}, false, {nullptr, "ready"}},
      {"ready null", json{{"ready", nullptr}}, false, {nullptr, "ready"}},
      {"ready as a number", json{{"ready", 1}}, false, {nullptr, "ready"}},
  };
  t.guard().ready = true;
  t.guard().first_request = std::chrono::steady_clock::now();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto call = t.invoke("close_guard_ready", row.args);
    EXPECT_TRUE(call.handled);
    EXPECT_TRUE(call.answered_on_return);
    expect_answer(call.get(), "close_guard_ready", row.ok, row.answer);
    EXPECT_TRUE(t.guard().ready.load());
    EXPECT_TRUE(t.guard().first_request.has_value());
  }
  for (bool ready : {false, true}) {
    t.guard().first_request = std::chrono::steady_clock::now();
    auto call = t.invoke("close_guard_ready", json{{"ready", ready}});
    EXPECT_TRUE(call.answered_on_return);
    auto answer = call.get();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, nullptr);
    EXPECT_EQ(t.guard().ready.load(), ready);
    EXPECT_FALSE(t.guard().first_request.has_value());
  }
}

TEST(InvokeHandler, ABytesPayloadIsRefusedForEveryKeyAndRunsNoBody) {
  BridgeApp t;
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  auto ready = t.invoke("close_guard_ready", json::object(), bytes).get();
  EXPECT_FALSE(ready.ok);
  EXPECT_EQ(ready.value,
            "invalid args `ready` for command `close_guard_ready`: command close_guard_ready expected a value for key "
            "ready but the IPC call used a bytes payload");
  EXPECT_FALSE(t.guard().ready.load());
  auto folder = t.invoke("choose_export_folder", json::object(), bytes).get();
  EXPECT_FALSE(folder.ok);
  EXPECT_EQ(folder.value,
            "invalid args `current` for command `choose_export_folder`: command choose_export_folder expected a value "
            "for key current but the IPC call used a bytes payload");
  EXPECT_TRUE(t.backend->folder_pickers().empty());
}

TEST(InvokeHandler, UpdateRestartReturnsAtOnceAndAnswersLater) {
  BridgeApp t;
  // Nothing staged: refused, from the install's own thread by way of the main thread, after
  // the handler has returned. (update_check goes to the network and is tested with the update
  // cycle.)
  auto restart = t.invoke("update_restart");
  EXPECT_TRUE(restart.handled);
  auto answer = restart.get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "no update");
}

class TempDir {
 public:
  TempDir() : path_(fs::temp_directory_path() / ("brivel-bridge-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++))) {
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

TEST(ChooseExportFolder, StartsOnlyInAnExistingDirectoryGivenUnchanged) {
  TempDir dir;
  std::ofstream(dir.path() / "file.txt") << "x";
  fs::create_directories(dir.path() / "sub");
  const std::string existing = (dir.path() / "sub" / ".." / "sub").string();
  struct Row {
    const char* name;
    json args;
    std::optional<std::string> start;
  } rows[] = {
      {"no argument", json::object(), std::nullopt},
      {"null", json{{"current", nullptr}}, std::nullopt},
      {"empty text", json{{"current", ""}}, std::nullopt},
      {"a file", json{{"current", (dir.path() / "file.txt").string()}}, std::nullopt},
      {"a missing folder", json{{"current", (dir.path() / "gone").string()}}, std::nullopt},
      {"a folder, not normalised", json{{"current", existing}}, existing},
      // The text up to the NUL names a folder, but the whole text names none.
      {"a folder, then a NUL", json{{"current", dir.path().string() + std::string("\0x", 2)}}, std::nullopt},
      {"a NUL at the end", json{{"current", dir.path().string() + std::string(1, '\0')}}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BridgeApp t;
    t.backend->answer_folder_pickers_with(std::nullopt);
    auto call = t.invoke("choose_export_folder", row.args);
    EXPECT_TRUE(call.handled);
    // The picker runs through the main thread, which is busy running the handler.
    EXPECT_FALSE(call.answered_on_return);
    auto answer = call.get();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, nullptr);  // cancelled: null, never ""
    auto pickers = t.backend->folder_pickers();
    ASSERT_EQ(pickers.size(), 1u);
    EXPECT_EQ(pickers[0].title, "Choose where Brivel saves exported files");
    EXPECT_EQ(pickers[0].start_dir.has_value(), row.start.has_value());
    if (row.start && pickers[0].start_dir) {
      EXPECT_EQ(pickers[0].start_dir->string(), *row.start);
    }
  }
}

TEST(ChooseExportFolder, AnArgumentErrorOpensNoPicker) {
  BridgeApp t;
  auto call = t.invoke("choose_export_folder", json{{"current", 5}});
  auto answer = call.get();
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(is_type_mismatch(answer.value, "current", "choose_export_folder"));
  EXPECT_TRUE(t.backend->folder_pickers().empty());
}

TEST(ChooseExportFolder, TheChosenPathComesBackAsTextWithInvalidBytesReplaced) {
  struct Row {
    const char* name;
    std::string path;
    std::string text;
  } rows[] = {
      {"plain", "/home/ana/Exports", "/home/ana/Exports"},
      {"unicode", "/home/ana/Export\u00e9 \u2028", "/home/ana/Export\u00e9 \u2028"},
      {"invalid bytes", "/tmp/a\xff" "b\xc3", "/tmp/a\ufffd" "b\ufffd"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BridgeApp t;
    t.backend->answer_folder_pickers_with(fs::path(row.path));
    auto answer = t.invoke("choose_export_folder").get();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, row.text);
  }
}

TEST(ChooseExportFolder, TwoCallsShowTwoPickersEachAnsweredWithItsOwnChoice) {
  BridgeApp t;
  t.backend->hold_folder_pickers();
  bridge_test::Call calls[] = {t.invoke("choose_export_folder"),
                               t.invoke("choose_export_folder", json{{"current", nullptr}})};
  ASSERT_TRUE(t.backend->wait_until([&] { return t.backend->folder_pickers().size() == 2; }));
  // Both are open at once. The tasks race to open theirs, so which call owns which picker is
  // not known: the one whose picker closes first is answered first, with that choice.
  EXPECT_TRUE(t.backend->answer_folder_picker(1, fs::path("/srv/chosen")));
  auto answered = [&](const bridge_test::Call& call) {
    return call.answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  };
  ASSERT_TRUE(t.backend->wait_until([&] { return answered(calls[0]) || answered(calls[1]); }));
  const std::size_t early = answered(calls[0]) ? 0 : 1;
  EXPECT_FALSE(answered(calls[1 - early]));
  EXPECT_TRUE(t.backend->answer_folder_picker(0, std::nullopt));
  auto first = calls[early].get();
  auto second = calls[1 - early].get();
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.value, "/srv/chosen");
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(second.value, nullptr);
}

TEST(ChooseExportFolder, APickerThatCannotBeShownAnswersNothing) {
  BridgeApp t;
  fw::AppHandle app = t.handle();
  app.exit(0);
  ASSERT_EQ(t.exit_code.get(), 0);
  // The loop has ended: the picker cannot be posted and the dialog returns nothing.
  EXPECT_EQ(choose_export_folder_dialog(app, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace brivel
