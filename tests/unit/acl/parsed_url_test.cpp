#include "framework/acl/parsed_url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace fw::acl {
namespace {

struct Case {
  std::string url;
  bool parses;
  std::string scheme = {};
  std::optional<std::string> host = {};  // serialised; absent for a scheme without a network host
  std::optional<int> port = {};
};

void expect_parse(const Case& c) {
  SCOPED_TRACE(c.url);
  auto parsed = parse_url(c.url);
  ASSERT_EQ(parsed.has_value(), c.parses) << (parsed ? parsed->scheme : parsed.error());
  if (!c.parses) return;
  EXPECT_EQ(parsed->scheme, c.scheme);
  ASSERT_EQ(parsed->host.has_value(), c.host.has_value());
  if (c.host) {
    EXPECT_EQ(parsed->host->serialize(), *c.host);
  }
  ASSERT_EQ(parsed->port.has_value(), c.port.has_value());
  if (c.port) {
    EXPECT_EQ(*parsed->port, *c.port);
  }
}

TEST(ParsedUrlTest, SchemeHostAndPort) {
  const Case cases[] = {
      {"http://127.0.0.1:3000/index?x=1#top", true, "http", "127.0.0.1", 3000},
      {"HTTP://LocalHost/", true, "http", "localhost"},
      {"http://localhost:80/", true, "http", "localhost"},  // the default port is no port
      {"http://localhost:0080/", true, "http", "localhost"},
      {"http://localhost:/", true, "http", "localhost"},
      {"https://127.0.0.1:443/", true, "https", "127.0.0.1"},
      {"https://127.0.0.1:80/", true, "https", "127.0.0.1", 80},
      {"ws://localhost:9000", true, "ws", "localhost", 9000},
      {"http://localhost", true, "http", "localhost"},
      {"http://localhost.", true, "http", "localhost."},
      {"http://localhost:65535/", true, "http", "localhost", 65535},
      {"http://localhost:65536/", false},
      {"http://localhost:99999999999999999999/", false},
      {"http://localhost:12a/", false},
      {"http://localhost:-1/", false},
      {"http:///", false},
      {"http://", false},
      {"http://:3000/", false},
      {"http://exa mple.com/", false},
      {"http://exa<mple.com/", false},
      {"http://%zz/", false},
      {"http://%31%32%37.0.0.1/", true, "http", "127.0.0.1"},
      {"http://LOCAL%48OST/", true, "http", "localhost"},
      {"https://xn--%af-dma.example/", false},  // the escape decodes to a byte that is not UTF-8
      // Without a base URL any slashes, backslashes or none lead to the authority.
      {"http:127.0.0.1:3000", true, "http", "127.0.0.1", 3000},
      {"http:\\\\127.0.0.1\\x", true, "http", "127.0.0.1"},
      {"http:////127.0.0.1/", true, "http", "127.0.0.1"},
      // Surrounding spaces and controls are stripped; tabs and newlines inside are dropped.
      {"  http://127.0.0.1/ \n", true, "http", "127.0.0.1"},
      {"http://127.0.\t0.1:30\n00/", true, "http", "127.0.0.1", 3000},
      // Non-network schemes keep only their scheme.
      {"brivel://localhost/index.html", true, "brivel"},
      {"about:blank", true, "about"},
      {"file:///etc/passwd", true, "file"},
      {"data:text/html,hi", true, "data"},
      {"/relative/path", false},
      {"127.0.0.1:3000", false},
      {"", false},
      {"://x", false},
  };
  for (const Case& c : cases) expect_parse(c);
}

// Everything before the last '@' of the authority is userinfo; the authority ends at the first
// '/', '\', '?' or '#', whatever follows.
TEST(ParsedUrlTest, UserinfoNeverBecomesTheHost) {
  const Case cases[] = {
      {"http://127.0.0.1:80@evil.com/", true, "http", "evil.com"},
      {"http://user:pass@127.0.0.1:3000/", true, "http", "127.0.0.1", 3000},
      {"http://a@b@127.0.0.1/", true, "http", "127.0.0.1"},
      {"http://localhost@evil.com:3000/", true, "http", "evil.com", 3000},
      {"http://evil.com#@127.0.0.1", true, "http", "evil.com"},
      {"http://evil.com?@127.0.0.1", true, "http", "evil.com"},
      {"http://evil.com/@127.0.0.1", true, "http", "evil.com"},
      {"http://evil.com\\@127.0.0.1", true, "http", "evil.com"},
      {"http://user@/", false},
      {"http://user@:3000/", false},
  };
  for (const Case& c : cases) expect_parse(c);
}

// Every form that the URL standard's IPv4 parser accepts names one address.
TEST(ParsedUrlTest, Ipv4Forms) {
  const Case cases[] = {
      {"http://127.0.0.1/", true, "http", "127.0.0.1"},
      {"http://127.1/", true, "http", "127.0.0.1"},
      {"http://127.0.1/", true, "http", "127.0.0.1"},
      {"http://0x7f.1/", true, "http", "127.0.0.1"},
      {"http://0X7F.0.0.1/", true, "http", "127.0.0.1"},
      {"http://0177.0.0.1/", true, "http", "127.0.0.1"},
      {"http://2130706433/", true, "http", "127.0.0.1"},
      {"http://0x7f000001/", true, "http", "127.0.0.1"},
      {"http://127.0.0.1./", true, "http", "127.0.0.1"},
      {"http://127.0.0.2/", true, "http", "127.0.0.2"},
      {"http://0x/", true, "http", "0.0.0.0"},
      {"http://4294967295/", true, "http", "255.255.255.255"},
      {"http://4294967296/", false},
      {"http://127.0.0.256/", false},
      {"http://256.0.0.1/", false},
      {"http://127.0.0.1.1/", false},
      {"http://09.0.0.1/", false},
      {"http://1.2.3.0x/", true, "http", "1.2.3.0"},
      {"http://example.0x1/", false},
      // A last label that is not a number makes the whole host a name.
      {"http://127.0.0.1.example.com/", true, "http", "127.0.0.1.example.com"},
      {"http://0x7f.example/", true, "http", "0x7f.example"},
      {"http://1.2.3.4a/", true, "http", "1.2.3.4a"},
  };
  for (const Case& c : cases) expect_parse(c);
}

TEST(ParsedUrlTest, Ipv6Hosts) {
  const Case cases[] = {
      {"http://[::1]:8080/", true, "http", "[::1]", 8080},
      {"http://[0:0:0:0:0:0:0:1]/", true, "http", "[::1]"},
      {"http://[::]/", true, "http", "[::]"},
      {"http://[::ffff:127.0.0.1]/", true, "http", "[::ffff:7f00:1]"},
      {"http://[1:0:0:2::3:0]/", true, "http", "[1::2:0:0:3:0]"},
      {"http://[1:0:0:2:0:0:0:3]/", true, "http", "[1:0:0:2::3]"},
      {"http://[ABCD::ef01]/", true, "http", "[abcd::ef01]"},
      {"http://[::1/", false},
      {"http://[::1]x/", false},
      {"http://[1:2:3:4:5:6:7:8:9]/", false},
      {"http://[1::2::3]/", false},
      {"http://[:1]/", false},
      {"http://[::1:]/", false},
      {"http://[::127.0.0.01]/", false},
      {"http://[12345::]/", false},
  };
  for (const Case& c : cases) expect_parse(c);
}

// Non-ASCII names would need IDNA processing; they are refused rather than guessed at.
TEST(ParsedUrlTest, NonAsciiHostsDoNotParse) {
  for (const char* url : {"http://m\xc3\xbcnchen.de/", "http://%C3%BC.example/", "http://\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.0.0.1/"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(parse_url(url).has_value());
  }
}

}  // namespace
}  // namespace fw::acl
