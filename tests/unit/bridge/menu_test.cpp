// The native menu's data and what its picks do.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/unit/bridge/bridge_test_app.hpp"

namespace brivel {
namespace {

namespace fs = std::filesystem;
using fw::MenuItem;
using P = fw::PredefinedMenuItem;
using bridge_test::BridgeApp;

// One line per item: "id|label|accelerator", "-" for a separator, "<Name>" for another
// predefined item.
std::vector<std::string> describe(const std::vector<MenuItem>& items) {
  // Builds one line per item so a whole submenu compares as one vector; any item not of kind Item
  // is read through its predefined field, and a predefined kind outside the listed cases becomes
  // "<?>", so an unexpected one fails the comparison instead of vanishing.
  std::vector<std::string> lines;
  for (const MenuItem& item : items) {
    if (item.kind == MenuItem::Kind::Item) {
      // Every plain item must be enabled; a disabled one is reported with its id and is still
      // described, so the list comparison goes on.
      EXPECT_TRUE(item.enabled) << item.id;
      lines.push_back(item.id + "|" + item.text + "|" + item.accelerator);
      continue;
    }
    switch (item.predefined) {
      case P::Separator: lines.push_back("-"); break;
      case P::About: lines.push_back("<About>"); break;
      case P::Services: lines.push_back("<Services>"); break;
      case P::Hide: lines.push_back("<Hide>"); break;
      case P::HideOthers: lines.push_back("<HideOthers>"); break;
      case P::ShowAll: lines.push_back("<ShowAll>"); break;
      case P::CloseWindow: lines.push_back("<CloseWindow>"); break;
      case P::Undo: lines.push_back("<Undo>"); break;
      case P::Redo: lines.push_back("<Redo>"); break;
      case P::Cut: lines.push_back("<Cut>"); break;
      case P::Copy: lines.push_back("<Copy>"); break;
      case P::Paste: lines.push_back("<Paste>"); break;
      case P::SelectAll: lines.push_back("<SelectAll>"); break;
      case P::Fullscreen: lines.push_back("<Fullscreen>"); break;
      case P::Minimize: lines.push_back("<Minimize>"); break;
      case P::Maximize: lines.push_back("<Maximize>"); break;
      default: lines.push_back("<?>"); break;
    }
  }
  return lines;
}

using Lines = std::vector<std::string>;

TEST(Menu, SixSubmenusWithEveryItemIdLabelAndAccelerator) {
  BridgeApp t;
  // The menu the builder installed on the headless backend; the checks below cover its six
  // top-level submenus in order.
  auto menu = t.backend->menu();
  ASSERT_TRUE(menu.has_value());
  ASSERT_EQ(menu->items.size(), 6u);
  const std::pair<std::string, Lines> expected[] = {
      {"Brivel",
       {"<About>", "check-updates|Check for Updates\xE2\x80\xA6|", "-", "settings|Settings\xE2\x80\xA6|CmdOrCtrl+,", "-",
        "<Services>", "-", "<Hide>", "<HideOthers>", "<ShowAll>", "-", "app-quit|Quit Brivel|CmdOrCtrl+Q"}},
      {"File", {"new-board|New Board|CmdOrCtrl+N", "-", "<CloseWindow>"}},
      {"Edit", {"<Undo>", "<Redo>", "-", "<Cut>", "<Copy>", "<Paste>", "<SelectAll>"}},
      {"View",
       {"go-boards|Boards|CmdOrCtrl+1", "go-projects|Projects|CmdOrCtrl+2", "go-assets|Assets|CmdOrCtrl+3",
        "go-stats|Stats|CmdOrCtrl+4", "-", "<Fullscreen>"}},
      {"Window", {"<Minimize>", "<Maximize>", "-", "<CloseWindow>"}},
      {"Help",
       {"whats-new|What\xE2\x80\x99s New|", "help-site|Brivel Website|", "help-support|Contact Support|", "-",
        "help-terms|Terms|", "help-privacy|Privacy|"}},
  };
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(expected[i].first);
    const MenuItem& submenu = menu->items[i];
    EXPECT_EQ(submenu.kind, MenuItem::Kind::Submenu);
    EXPECT_TRUE(submenu.enabled);
    EXPECT_EQ(submenu.text, expected[i].first);
    EXPECT_EQ(describe(submenu.children), expected[i].second);
  }
  // The About entry is the first child of the first submenu; its name and version come from its
  // about data, and its own text stays empty.
  const MenuItem& about = menu->items[0].children[0];
  ASSERT_TRUE(about.about.has_value());
  EXPECT_EQ(about.about->name, "Brivel");
  EXPECT_EQ(about.about->version, "1.4.0");
  EXPECT_FALSE(about.about->copyright.has_value());
  EXPECT_TRUE(about.text.empty());
}

TEST(Menu, WithoutTheItemsThisPlatformLacksNoSeparatorsTouch) {
  BridgeApp t;
  auto menu = t.backend->menu();
  ASSERT_TRUE(menu.has_value());
  // The predicate keeps every item except these four. In the first submenu, settings, "-",
  // Services, "-", Hide, HideOthers, ShowAll, "-", quit then yields settings, "-", quit: the three
  // separators left side by side collapse to one. The other five submenus hold none of the four
  // and must come out unchanged.
  auto lacking = [](P item) { return item != P::Services && item != P::Hide && item != P::HideOthers && item != P::ShowAll; };
  auto shown = fw::shown_items(menu->items, lacking);
  EXPECT_EQ(describe(shown[0].children),
            (Lines{"<About>", "check-updates|Check for Updates\xE2\x80\xA6|", "-", "settings|Settings\xE2\x80\xA6|CmdOrCtrl+,",
                   "-", "app-quit|Quit Brivel|CmdOrCtrl+Q"}));
  for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(describe(shown[i].children), describe(menu->items[i].children));
}

TEST(MenuEvents, OwnPicksReachThePageAsAJsonStringLiteral) {
  BridgeApp t;
  // Ids that look like the menu's own but differ in case, spacing or suffix, plus quotes,
  // backslashes, line breaks, line and paragraph separators, script-closing text, a NUL and the
  // empty id; each must reach the page unchanged, as data.
  const std::string hostile[] = {"go-boards", "settings", "App-quit", "app-quit ", "help-site2", "HELP-TERMS",
                                 "a'b\"c\\d", "line\nbreak\r", "sep\u2028ar\u2029", "</script><script>alert(1)</script>",
                                 "'}));alert(1);(({a:'", std::string("nul\0byte", 8), ""};
  std::size_t seen = 0;
  for (const std::string& id : hostile) {
    SCOPED_TRACE(::testing::PrintToString(id));
    t.backend->fire_menu(id);
    // Each pick adds exactly one script, so waiting for seen + 1 scripts ties the script read next
    // to this id.
    ASSERT_TRUE(t.backend->wait_until([&] { return t.backend->scripts("main").size() == seen + 1; }));
    const std::string script = t.backend->scripts("main")[seen++];
    const std::string head = "window.dispatchEvent(new CustomEvent('brivel:menu',{detail:";
    const std::string tail = "}))";
    ASSERT_TRUE(script.starts_with(head)) << script;
    ASSERT_TRUE(script.ends_with(tail)) << script;
    // The text between the fixed head and tail, which must parse as a single JSON string equal to
    // the id.
    std::string literal = script.substr(head.size(), script.size() - head.size() - tail.size());
    // One JSON string whose value is the id, with nothing that could end the literal or the
    // line in a script: every character outside printable ASCII is escaped.
    EXPECT_EQ(nlohmann::json::parse(literal), id);
    for (unsigned char c : literal) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << int(c);
    // The script the event handler posted is the same text menu_event_script builds for that id.
    EXPECT_EQ(script, menu_event_script(id));
  }
  EXPECT_EQ(menu_event_script("go-boards"),
            "window.dispatchEvent(new CustomEvent('brivel:menu',{detail:\"go-boards\"}))");
}

TEST(MenuEvents, QuitGoesThroughTheCloseGuard) {
  BridgeApp t;
  // With the guard ready, the first quit is held: the page gets the close-requested script and the
  // window stays.
  close_guard_ready(t.guard(), true);
  t.backend->fire_menu("app-quit");
  ASSERT_TRUE(t.backend->wait_until([&] { return t.backend->scripts("main").size() == 1; }));
  EXPECT_EQ(t.backend->scripts("main")[0], std::string(kCloseRequestedScript));
  EXPECT_TRUE(t.backend->window_open("main"));

  // Once the page reports not ready, the next quit goes past the guard, the app exits with 0, and
  // no second script is posted.
  close_guard_ready(t.guard(), false);
  t.backend->fire_menu("app-quit");
  EXPECT_EQ(t.exit_code.get(), 0);
  EXPECT_EQ(t.backend->scripts("main").size(), 1u);
}

// A stand-in for the desktop's default handler that notes the link it was given.
class FakeOpener {
 public:
  // Writes an executable shell script under the name the desktop opener is looked up by, which
  // appends its first argument as a line to the file "opened", then puts its directory first on
  // PATH so that a PATH lookup finds it before any real one. The directory name uses only the
  // process id.
  FakeOpener() : dir_(fs::temp_directory_path() / ("brivel-opener-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
    std::ofstream script(dir_ / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (dir_ / "opened").string() << "'\n";
    script.close();
    fs::permissions(dir_ / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    ::setenv("PATH", (dir_.string() + ":" + saved_path_).c_str(), 1);
  }
  // PATH is put back before the directory is removed.
  ~FakeOpener() {
    ::setenv("PATH", saved_path_.c_str(), 1);
    fs::remove_all(dir_);
  }
  // Each recorded link, in the order written; empty while nothing has been opened.
  std::vector<std::string> opened() const {
    std::ifstream in(dir_ / "opened");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  fs::path dir_;
  std::string saved_path_;
};

TEST(MenuEvents, HelpItemsOpenTheirLinksAndNeverReachThePage) {
  FakeOpener opener;
  BridgeApp t;
  for (const char* id : {"help-site", "help-terms", "help-privacy", "help-support"}) t.backend->fire_menu(id);
  const Lines expected = {"https://brivel.app", "https://brivel.app/terms", "https://brivel.app/privacy",
                          "mailto:support@brivel.app"};
  // Polls up to 500 times at 10 ms, about five seconds in all, and stops as soon as all four links
  // are recorded.
  for (int i = 0; i < 500 && opener.opened().size() < expected.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the handlers run detached
  }
  auto opened = opener.opened();
  // Both lists are sorted, as the detached handlers may finish in any order.
  std::sort(opened.begin(), opened.end());
  Lines sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(opened, sorted);
  // Lets the main thread drain, so that a script a help pick had posted would show up before the
  // check that none did.
  t.on_main([] {});
  EXPECT_TRUE(t.backend->scripts("main").empty());
}

// Quit with no main window is an exit with code 0, which the close guard never sees: not even
// a ready guard (whose first request it would note) or one already holding closes keeps it.
TEST(MenuEvents, QuitWithoutAMainWindowExitsWithZeroWithoutAskingTheCloseGuard) {
  // Turns off creation of the window labelled "main"; with an adjust given, BridgeApp waits only
  // until the loop runs.
  const auto without_main = [](fw::Context& context) {
    for (auto& window : context.config.windows) {
      if (window.label == "main") window.create = false;
    }
  };
  for (bool holding : {false, true}) {
    SCOPED_TRACE(holding ? "holding" : "ready");
    BridgeApp t(without_main);
    ASSERT_FALSE(t.backend->window_open("main"));
    close_guard_ready(t.guard(), true);
    std::optional<std::chrono::steady_clock::time_point> first;
    // A request on a ready guard notes its first_request; it is kept so the test can check that
    // quit leaves it as it was.
    if (holding) {
      ASSERT_TRUE(close_guard_should_intercept(t.guard()));
      first = t.guard().first_request;
    }
    t.backend->fire_menu("app-quit");
    ASSERT_EQ(t.exit_code.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(t.exit_code.get(), 0);
    // Quit did not consult the guard: its first request and its ready flag are unchanged, and no
    // script reached the page.
    EXPECT_EQ(t.guard().first_request, first);
    EXPECT_TRUE(t.guard().ready.load());
    EXPECT_TRUE(t.backend->scripts("main").empty());
  }
}

TEST(MenuEvents, WithoutMainQuitExitsWithZeroAndOtherPicksDoNothing) {
  BridgeApp t;
  // The guard is not ready, so the close goes through and the last window's closing ends the app.
  t.backend->fire_close_requested("main");  // not ready: the window goes, and the app exits
  EXPECT_EQ(t.exit_code.get(), 0);
  // handle_menu_event itself, with no main window left.
  fw::AppHandle app = t.handle();
  // A navigation pick with no main window left posts no script to the page.
  handle_menu_event(app, fw::MenuEvent{"go-boards"});
  EXPECT_TRUE(t.backend->scripts("main").empty());
}

}  // namespace
}  // namespace brivel
