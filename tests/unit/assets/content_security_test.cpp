/*
 * Covers the helpers that put a per-response nonce into a page and into its
 * Content-Security-Policy. make_nonce draws a fresh value, and apply_nonce writes it in place of
 * every kStyleNoncePlaceholder in the HTML. policy_for_page adds the value as 'nonce-<value>' to
 * style-src and style-src-elem. It also sorts content hashes by kind into script-src or style-src.
 * The last test runs the three in the order a served page uses them.
 */
#include "framework/assets/content_security.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace fw::assets {
namespace {

using Kind = ContentHash::Kind;

TEST(ApplyNonce, ReplacesEveryPlaceholder) {
  // p holds the placeholder text, so cases can build both exact and truncated forms of it.
  std::string p(kStyleNoncePlaceholder);
  struct Case {
    std::string html;
    std::string expected;
  };
  const Case cases[] = {
      {"<style nonce=\"" + p + "\">a{}</style>", "<style nonce=\"N1\">a{}</style>"},
      {"<style nonce=\"" + p + "\"></style><style nonce=\"" + p + "\"></style>",
       "<style nonce=\"N1\"></style><style nonce=\"N1\"></style>"},
      {p + p, "N1N1"},
      {"no placeholder here", "no placeholder here"},
      {"", ""},
      // A near miss is left alone.
      {p.substr(0, p.size() - 1), p.substr(0, p.size() - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(apply_nonce(c.html, "N1"), c.expected);
  }
}

TEST(MakeNonce, IsFreshStandardBase64Of16Bytes) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string n = make_nonce();
    // 16 bytes make 6 base64 groups of 4 characters, 24 in all. The last group holds a single
    // byte, hence the two padding signs.
    ASSERT_EQ(n.size(), 24u) << n;
    EXPECT_EQ(n.substr(22), "==");
    EXPECT_EQ(n.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="), std::string::npos)
        << n;
    seen.insert(n);
  }
  // 64 draws without a single repeat.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(PolicyForPage, NonceGoesIntoStyleSrcOnly) {
  const std::string csp =
      "default-src 'self'; script-src 'self'; script-src-attr 'none'; style-src 'self' https://fonts.example; "
      "style-src-attr 'unsafe-inline'; img-src 'self' data:";
  // Only style-src gains the nonce; script-src, script-src-attr and style-src-attr keep their
  // sources as they were.
  EXPECT_EQ(policy_for_page(csp, "abc", {}, {}),
            "default-src 'self'; script-src 'self'; script-src-attr 'none'; "
            "style-src 'self' https://fonts.example 'nonce-abc'; style-src-attr 'unsafe-inline'; img-src 'self' data:");
}

TEST(PolicyForPage, WithoutNonceOrHashesThePolicyIsUnchanged) {
  const std::string csp = "default-src 'self'; style-src 'self'";
  EXPECT_EQ(policy_for_page(csp, std::nullopt, {}, {}), csp);
  // An empty policy stays empty even when a nonce is given.
  EXPECT_EQ(policy_for_page("", "abc", {}, {}), "");
}

TEST(PolicyForPage, HashesGoWhereTheirKindSaysGlobalFirst) {
  const std::vector<ContentHash> global{{Kind::kScript, "'sha256-G1'"}, {Kind::kStyle, "'sha256-G2'"}};
  const std::vector<ContentHash> page{{Kind::kStyle, "'sha256-P1'"}, {Kind::kScript, "'sha256-P2'"}};
  // Within each directive, global hashes come before page hashes, and in style-src the nonce comes
  // before both.
  EXPECT_EQ(policy_for_page("script-src 'self'; style-src 'self'", "n", global, page),
            "script-src 'self' 'sha256-G1' 'sha256-P2'; style-src 'self' 'nonce-n' 'sha256-G2' 'sha256-P1'");
}

TEST(PolicyForPage, DirectiveShapes) {
  struct Case {
    std::string_view name;
    std::string_view csp;
    std::string_view expected;
  };
  // default-src stands in for a missing style-src: its sources are copied into a new style-src
  // appended at the end. 'none' is dropped once a nonce is added.
  const Case cases[] = {
      {"spacing is normalised", "  default-src 'self' ;style-src 'self';; ", "default-src 'self'; style-src 'self' 'nonce-n'"},
      {"names are case-insensitive", "STYLE-SRC 'self'", "STYLE-SRC 'self' 'nonce-n'"},
      {"style-src-attr is not style-src", "style-src-attr 'unsafe-inline'", "style-src-attr 'unsafe-inline'"},
      {"missing style-src copies default-src", "default-src 'self' https://a; img-src data:",
       "default-src 'self' https://a; img-src data:; style-src 'self' https://a 'nonce-n'"},
      {"'none' gives way to the nonce", "default-src 'none'; style-src 'none'", "default-src 'none'; style-src 'nonce-n'"},
      {"style-src-elem gets it too", "style-src 'self'; style-src-elem 'self'",
       "style-src 'self' 'nonce-n'; style-src-elem 'self' 'nonce-n'"},
      {"no restriction on styles, none added", "img-src 'self'", "img-src 'self'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(policy_for_page(c.csp, "n", {}, {}), c.expected);
  }
}

// The path a served page takes: one nonce, both in the page and in its policy, new each time.
TEST(PolicyForPage, ServedPageAndPolicyShareAFreshNonce) {
  const std::string html = "<style nonce=\"" + std::string(kStyleNoncePlaceholder) + "\">body{}</style>";
  std::set<std::string> policies;
  for (int i = 0; i < 3; ++i) {
    std::string nonce = make_nonce();
    std::string page = apply_nonce(html, nonce);
    std::string policy = policy_for_page("style-src 'self'", nonce, {}, {});
    EXPECT_EQ(page, "<style nonce=\"" + nonce + "\">body{}</style>");
    EXPECT_EQ(policy, "style-src 'self' 'nonce-" + nonce + "'");
    policies.insert(policy);
  }
  // Three distinct policies show that each pass drew a new nonce.
  EXPECT_EQ(policies.size(), 3u);
}

}  // namespace
}  // namespace fw::assets
