#include "framework/acl/permission_manifest.hpp"

#include <gtest/gtest.h>

#include "framework/acl/permission_set_expansion.hpp"

namespace fw::acl {
namespace {

TEST(PermissionRuleTest, IdentifiersReplaceEveryUnderscore) {
  struct Case {
    const char* command;
    const char* allow;
    const char* deny;
  };
  const Case cases[] = {
      {"exit", "allow-exit", "deny-exit"},
      {"emit_to", "allow-emit-to", "deny-emit-to"},
      {"fetch_data_store_identifiers", "allow-fetch-data-store-identifiers", "deny-fetch-data-store-identifiers"},
      {"_x__y_", "allow--x--y-", "deny--x--y-"},
      {"already-hyphen", "allow-already-hyphen", "deny-already-hyphen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(allow_identifier(c.command), c.allow);
    EXPECT_EQ(deny_identifier(c.command), c.deny);
  }
}

TEST(PermissionRuleTest, FacilityManifestHoldsExactlyTwoPermissionsPerCommand) {
  PermissionManifest manifest =
      make_facility_manifest("core:demo", {"set_title", "close"}, std::vector<std::string>{"allow-set-title"});
  EXPECT_EQ(manifest.name, "core:demo");
  ASSERT_TRUE(manifest.default_set.has_value());
  EXPECT_EQ(*manifest.default_set, (PermissionSet{"default", "", {"allow-set-title"}}));
  EXPECT_TRUE(manifest.sets.empty());
  EXPECT_FALSE(manifest.scope_schema.has_value());

  std::vector<std::string> keys;
  for (const auto& [key, permission] : manifest.permissions) {
    keys.push_back(key);
    EXPECT_EQ(key, permission.identifier);
    EXPECT_EQ(permission.version, 0u);
    EXPECT_FALSE(permission.description || permission.allowed_scope || permission.denied_scope || permission.platforms);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"allow-close", "allow-set-title", "deny-close", "deny-set-title"}));

  const Permission& allow = manifest.permissions.at("allow-set-title");
  EXPECT_EQ(allow.allowed_commands, std::vector<std::string>{"set_title"});
  EXPECT_TRUE(allow.denied_commands.empty());
  const Permission& deny = manifest.permissions.at("deny-set-title");
  EXPECT_TRUE(deny.allowed_commands.empty());
  EXPECT_EQ(deny.denied_commands, std::vector<std::string>{"set_title"});
}

TEST(PermissionRuleTest, ManifestWithoutDefaultMembersHasNoDefaultSet) {
  PermissionManifest manifest = make_facility_manifest("__app-acl__", {"update_check"}, std::nullopt);
  EXPECT_FALSE(manifest.default_set.has_value());
  PermissionManifest empty_default = make_facility_manifest("x", {"a"}, std::vector<std::string>{});
  ASSERT_TRUE(empty_default.default_set.has_value());
  EXPECT_TRUE(empty_default.default_set->members.empty());
}

Manifests demo_manifests() {
  Manifests manifests;
  auto add = [&](PermissionManifest m) {
    std::string name = m.name;
    manifests.emplace(std::move(name), std::move(m));
  };
  add(make_facility_manifest("core", {}, std::vector<std::string>{"core:b:default", "core:a:default"}));
  add(make_facility_manifest("core:a", {"one", "two"}, std::vector<std::string>{"allow-two", "allow-one"}));
  PermissionManifest b = make_facility_manifest("core:b", {"three", "four"}, std::vector<std::string>{"extra", "allow-three"});
  b.sets.emplace("extra", PermissionSet{"extra", "", {"deny-four"}});
  add(std::move(b));
  return manifests;
}

TEST(PermissionSetExpansionTest, FollowsMembersInOrderThroughNestedSets) {
  Manifests manifests = demo_manifests();
  auto expanded = expand_permission_set(manifests, "core", "default");
  ASSERT_TRUE(expanded.has_value()) << expanded.error();
  std::vector<std::string> seen;
  for (const ResolvedPermission& r : *expanded) seen.push_back(r.manifest->name + ":" + r.permission->identifier);
  EXPECT_EQ(seen, (std::vector<std::string>{"core:b:deny-four", "core:b:allow-three", "core:a:allow-two",
                                            "core:a:allow-one"}));
}

TEST(PermissionSetExpansionTest, ReportsWhatItCannotResolve) {
  Manifests manifests = demo_manifests();
  EXPECT_FALSE(expand_permission_set(manifests, "nope", "default").has_value());
  EXPECT_FALSE(expand_permission_set(manifests, "core:a", "missing").has_value());

  manifests.at("core:a").default_set->members.push_back("allow-three");  // belongs to core:b
  auto unknown = expand_permission_set(manifests, "core:a", "default");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_NE(unknown.error().find("allow-three"), std::string::npos);

  manifests.at("core:b").sets.at("extra").members = {"core:b:extra"};  // a set naming itself
  auto cycle = expand_permission_set(manifests, "core:b", "extra");
  ASSERT_FALSE(cycle.has_value());
  EXPECT_NE(cycle.error().find("nested"), std::string::npos);
}

}  // namespace
}  // namespace fw::acl
