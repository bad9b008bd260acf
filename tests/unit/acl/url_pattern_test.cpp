/*
 * Tests UrlPattern, which compiles a pattern made of a scheme, a host and an optional port, then
 * matches page URLs against it. compile returns an expected-style value that either keeps the
 * source text or says why compiling failed. Only scheme, host and port decide a match; any path,
 * query, fragment or credentials pass. Hosts are compared after URL parsing, so different
 * spellings of one address count as the same host.
 */
#include "framework/acl/url_pattern.hpp"

#include <gtest/gtest.h>

namespace fw::acl {
namespace {

TEST(UrlPatternTest, CompilesTheSupportedForms) {
  for (const char* source : {"http://127.0.0.1:*", "http://localhost:*", "https://example.com", "http://localhost:3000",
                             "http://localhost:3000/", "http://localhost:*/*", "HTTP://LOCALHOST:*", "ws://[::1]:*",
                             "http://0x7f.1:*"}) {
    SCOPED_TRACE(source);
    auto pattern = UrlPattern::compile(source);
    ASSERT_TRUE(pattern.has_value()) << pattern.error();
    // source() gives back the text exactly as written, upper-case letters included, not a
    // normalised form.
    EXPECT_EQ(pattern->source(), source);
  }
}

// What the compiler does not implement is refused, never read as something else.
TEST(UrlPatternTest, RefusesWhatItCannotCompile) {
  for (const char* source : {"", "localhost:*", "http:localhost:*", "http://", "http://:3000", "*://localhost:*",
                             "brivel://localhost", "file:///tmp", "http://*:*", "http://*.example.com",
                             "http://local(host)", "http://{a,b}.example", "http://localhost:*/app", "http://localhost:*/:id",
                             "http://localhost:*?x=1", "http://localhost:*#top", "http://user@localhost:*",
                             "http://localhost:port", "http://localhost:70000", "http://localhost:3*",
                             "http://exa mple.com:*", "http://[::1:*", "http://256.0.0.1:*"}) {
    SCOPED_TRACE(source);
    auto pattern = UrlPattern::compile(source);
    ASSERT_FALSE(pattern.has_value());
    // Every refusal starts with a fixed prefix quoting the source, followed by a reason that is
    // not checked here.
    EXPECT_TRUE(pattern.error().starts_with("cannot compile URL pattern \"" + std::string(source) + "\": "))
        << pattern.error();
  }
}

TEST(UrlPatternTest, Matches) {
  struct Case {
    const char* pattern;
    const char* url;
    bool matches;
  };
  const Case cases[] = {
      // Any port, also none; any path, query, fragment and credentials.
      {"http://127.0.0.1:*", "http://127.0.0.1:3000/", true},
      {"http://127.0.0.1:*", "http://127.0.0.1/", true},
      {"http://127.0.0.1:*", "http://127.0.0.1:80/", true},
      {"http://127.0.0.1:*", "http://127.0.0.1:1/deep/path/page.html?q=1&r=2#frag", true},
      {"http://127.0.0.1:*", "http://127.0.0.1:3000", true},
      {"http://127.0.0.1:*", "http://user:pw@127.0.0.1:3000/", true},
      {"http://127.0.0.1:*", "https://127.0.0.1:3000/", false},
      {"http://127.0.0.1:*", "ws://127.0.0.1:3000/", false},
      {"http://127.0.0.1:*", "http://127.0.0.2:3000/", false},
      {"http://127.0.0.1:*", "http://[::1]:3000/", false},
      {"http://127.0.0.1:*", "http://localhost:3000/", false},
      {"http://127.0.0.1:*", "http://127.0.0.1.example.com/", false},
      {"http://127.0.0.1:*", "http://127.0.0.1:80@evil.com/", false},
      {"http://127.0.0.1:*", "http://evil.com#@127.0.0.1", false},
      {"http://127.0.0.1:*", "http://evil.com/?u=http://127.0.0.1/", false},
      {"http://127.0.0.1:*", "http://127.0.0.1:70000/", false},
      {"http://127.0.0.1:*", "brivel://127.0.0.1/", false},
      {"http://127.0.0.1:*", "not a url", false},
      // The same address written in other forms the URL standard accepts is the same host.
      {"http://127.0.0.1:*", "http://127.1:3000/", true},
      {"http://127.0.0.1:*", "http://0x7f.1/", true},
      {"http://127.0.0.1:*", "http://2130706433/", true},
      {"http://127.0.0.1:*", "http://0177.0.0.1/", true},
      {"http://127.0.0.1:*", "http://127.0.0.1./", true},
      {"http://localhost:*", "http://localhost:5173/app", true},
      {"http://localhost:*", "http://LOCALHOST/", true},
      {"http://localhost:*", "http://localhost.example.com/", false},
      {"http://localhost:*", "http://localhost./", false},
      {"http://localhost:*", "http://evil.com/localhost", false},
      // A pattern without a port allows only the default port; a number allows only itself.
      {"https://example.com", "https://example.com/", true},
      {"https://example.com", "https://example.com:443/x", true},
      {"https://example.com", "https://example.com:8443/", false},
      {"http://localhost:3000", "http://localhost:3000/", true},
      {"http://localhost:3000", "http://localhost:3001/", false},
      {"http://localhost:3000", "http://localhost/", false},
      {"http://localhost:80", "http://localhost/", true},
      {"http://localhost:*/", "http://localhost:1/any/path", true},
      {"http://localhost:*/*", "http://localhost:1/any/path", true},
      {"HTTP://LOCALHOST:*", "http://localhost:1/", true},
      {"http://0x7f.1:*", "http://127.0.0.1:1/", true},
      {"ws://[::1]:*", "ws://[0:0::1]:9/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.url);
    // Compiled per case, so a pattern that fails to compile is reported next to the URL it was
    // paired with.
    auto pattern = UrlPattern::compile(c.pattern);
    ASSERT_TRUE(pattern.has_value()) << pattern.error();
    EXPECT_EQ(pattern->matches(c.url), c.matches);
  }
}

}  // namespace
}  // namespace fw::acl
