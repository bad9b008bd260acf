/*
 * Exercises RuntimeAuthority::check, which looks a command key up in the allowed and denied grant
 * tables and decides for one window, webview and calling origin. A call succeeds with pointers to
 * every matching allowed grant, in row order. It fails with "Command <key> not allowed by ACL"
 * when no grant matches or a denial matches. A grant pairs a page origin with window and webview
 * glob lists and an optional scope id; the origin is either local or a remote URL pattern. A
 * constructor flag, read back by app_commands_checked, decides whether a rowless command such as
 * update_check is refused or passed with no grants.
 */
#include "framework/acl/runtime_authority.hpp"

#include <gtest/gtest.h>

namespace fw::acl {
namespace {

// Both helpers dereference the compile result without checking it, so every pattern written in
// these tests must compile.
GlobPattern glob(const char* pattern) { return *GlobPattern::compile(pattern); }
PageOrigin remote(const char* pattern) { return PageOrigin::remote(*UrlPattern::compile(pattern)); }

// Webview globs and scope id default to empty, so most grants here match on window name alone.
CommandGrant grant(PageOrigin origin, std::vector<GlobPattern> windows, std::vector<GlobPattern> webviews = {},
                   std::optional<std::uint64_t> scope = std::nullopt) {
  return CommandGrant{std::move(origin), std::move(windows), std::move(webviews), scope};
}

const CallOrigin kLocal = CallOrigin::local();
const CallOrigin kServer = CallOrigin::remote("http://127.0.0.1:4000/");

TEST(RuntimeAuthorityTest, ReturnsTheMatchingGrantsInRowOrder) {
  CommandGrants allowed;
  allowed["plugin:demo|run"] = {grant(PageOrigin::local(), {glob("main")}, {}, 7),
                                grant(remote("http://127.0.0.1:*"), {glob("main")}),
                                grant(PageOrigin::local(), {glob("m*")})};
  // Arguments follow the accessors read in KeepsItsTables: manifests, allowed, denied, command
  // scopes, global scopes, then the app-command flag.
  RuntimeAuthority authority({}, std::move(allowed), {}, {}, {}, true);
  // The row is read back from the authority because check returns pointers into its own table, and
  // the test compares addresses.
  const auto& row = authority.allowed_commands().at("plugin:demo|run");

  auto local = authority.check("plugin:demo|run", "main", "main", kLocal);
  ASSERT_TRUE(local.has_value()) << local.error();
  // A local page in main matches rows 0 and 2 but not row 1, whose origin is remote; row 0 keeps
  // its scope id 7.
  EXPECT_EQ(*local, (std::vector<const CommandGrant*>{&row[0], &row[2]}));
  EXPECT_EQ((*local)[0]->scope_id, 7u);

  auto server = authority.check("plugin:demo|run", "main", "main", kServer);
  ASSERT_TRUE(server.has_value()) << server.error();
  EXPECT_EQ(*server, (std::vector<const CommandGrant*>{&row[1]}));

  auto other_window = authority.check("plugin:demo|run", "mirror", "mirror", kLocal);
  ASSERT_TRUE(other_window.has_value());
  // mirror fits only the m* glob of row 2.
  EXPECT_EQ(*other_window, (std::vector<const CommandGrant*>{&row[2]}));
}

TEST(RuntimeAuthorityTest, WebviewOrWindowPatternSuffices) {
  CommandGrants allowed;
  allowed["plugin:demo|run"] = {grant(PageOrigin::local(), {glob("main")}, {glob("panel-*")})};
  RuntimeAuthority authority({}, std::move(allowed), {}, {}, {}, true);
  struct Case {
    const char* window;
    const char* webview;
    bool allowed;
  };
  // A call passes when the window matches a window glob or the webview matches a webview glob;
  // empty names match neither.
  const Case cases[] = {
      {"main", "anything", true},
      {"other", "panel-left", true},
      {"other", "other", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.window) + "/" + c.webview);
    EXPECT_EQ(authority.check("plugin:demo|run", c.window, c.webview, kLocal).has_value(), c.allowed);
  }
}

TEST(RuntimeAuthorityTest, AMatchingDenialRefusesBeforeAnyGrant) {
  CommandGrants allowed, denied;
  allowed["plugin:demo|run"] = {grant(PageOrigin::local(), {glob("*")}), grant(remote("http://localhost:*"), {glob("*")})};
  denied["plugin:demo|run"] = {grant(remote("http://localhost:*"), {glob("main")})};
  RuntimeAuthority authority({}, std::move(allowed), std::move(denied), {}, {}, true);

  // The remote localhost page in main is covered both by an allow and by the denial, and the
  // denial wins.
  auto refused = authority.check("plugin:demo|run", "main", "main", CallOrigin::remote("http://localhost:1/"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Command plugin:demo|run not allowed by ACL");
  // The denial covers only its own origin and window.
  EXPECT_TRUE(authority.check("plugin:demo|run", "main", "main", kLocal).has_value());
  EXPECT_TRUE(authority.check("plugin:demo|run", "aux", "aux", CallOrigin::remote("http://localhost:1/")).has_value());
}

TEST(RuntimeAuthorityTest, RefusesWithTheKeyAsSent) {
  CommandGrants allowed;
  allowed["update_check"] = {grant(remote("http://127.0.0.1:*"), {glob("main")})};
  RuntimeAuthority authority({}, std::move(allowed), {}, {}, {}, true);
  struct Case {
    std::string key;
    CallOrigin origin;
  };
  // Each case misses for a different reason. The message repeats the key byte for byte, including
  // an embedded NUL: the 14-byte key is update_check, a NUL, then x.
  const Case cases[] = {
      {"Update_Check", kServer},                                        // no row
      {"update_check", kLocal},                                         // row, no grant for local pages
      {"update_check", CallOrigin::remote("http://[::1]:4000/")},       // other host
      {"update_check", CallOrigin::remote("")},                         // an unparsable URL matches nothing
      {std::string("update_check\0x", 14), kServer},                    // bytes past a NUL still count
      {"", kServer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    auto result = authority.check(c.key, "main", "main", c.origin);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Command " + c.key + " not allowed by ACL");
  }
}

TEST(RuntimeAuthorityTest, UncheckedAppCommandsPassWithoutGrants) {
  CommandGrants allowed;
  allowed["plugin:demo|run"] = {grant(PageOrigin::local(), {glob("main")})};
  // With the flag false, update_check, which has no row, passes with an empty grant list, while
  // plugin:demo|run is still checked against its row.
  RuntimeAuthority unchecked({}, allowed, {}, {}, {}, false);
  auto app = unchecked.check("update_check", "other", "other", kServer);
  ASSERT_TRUE(app.has_value());
  EXPECT_TRUE(app->empty());
  EXPECT_FALSE(unchecked.check("plugin:demo|run", "other", "other", kLocal).has_value());
  EXPECT_FALSE(unchecked.app_commands_checked());

  RuntimeAuthority checked({}, allowed, {}, {}, {}, true);
  // With the flag true, the same rowless command is refused even from a local page in main.
  EXPECT_FALSE(checked.check("update_check", "main", "main", kLocal).has_value());
}

TEST(RuntimeAuthorityTest, KeepsItsTables) {
  Manifests manifests;
  manifests.emplace("core:demo", make_facility_manifest("core:demo", {"run"}, std::nullopt));
  CommandScopes command_scopes;
  command_scopes[3] = ResolvedScope{{nlohmann::json{{"path", "/tmp"}}}, {}};
  GlobalScopes global_scopes;
  global_scopes["core:demo"] = ResolvedScope{{}, {nlohmann::json("x")}};
  // The authority hands back the tables it was given unchanged, and the allowed and denied tables
  // it was given empty stay empty.
  RuntimeAuthority authority(manifests, {}, {}, command_scopes, global_scopes, true);
  EXPECT_EQ(authority.manifests(), manifests);
  EXPECT_EQ(authority.command_scopes(), command_scopes);
  EXPECT_EQ(authority.global_scopes(), global_scopes);
  EXPECT_TRUE(authority.allowed_commands().empty());
  EXPECT_TRUE(authority.denied_commands().empty());
}

}  // namespace
}  // namespace fw::acl
