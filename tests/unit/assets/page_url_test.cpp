/*
 * Checks how a window's configured page becomes the URL the window starts at, and which URLs count
 * as pages served from the packaged assets.
 */
#include "framework/assets/page_url.hpp"

#include <gtest/gtest.h>

namespace fw::assets {
namespace {

TEST(PageUrl, AWindowsConfiguredPageBecomesItsStartUrl) {
  struct Case {
    const char* configured;
    const char* start;
  };
  const Case cases[] = {
      {"index.html", "app://localhost/index.html"},
      {"/index.html", "app://localhost/index.html"},
      {"//nested/page.html", "app://localhost/nested/page.html"},
      {"nested/page.html?x=1#top", "app://localhost/nested/page.html?x=1#top"},
      {"", "app://localhost/"},
      // A URL with a scheme is loaded as it is.
      {"http://127.0.0.1:3000/", "http://127.0.0.1:3000/"},
      {"https://example.com/a", "https://example.com/a"},
      {"app://localhost/index.html", "app://localhost/index.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    EXPECT_EQ(window_start_url(c.configured), c.start);
  }
}

TEST(PageUrl, OnlyTheAssetHostIsAPackagedPage) {
  EXPECT_TRUE(is_packaged_page_url("app://localhost/index.html"));
  EXPECT_TRUE(is_packaged_page_url("app://localhost/"));
  // The host must be exactly localhost, followed by a path. A bare origin, a longer host that only
  // begins with localhost, another host and another scheme are all refused.
  EXPECT_FALSE(is_packaged_page_url("app://localhost"));
  EXPECT_FALSE(is_packaged_page_url("app://localhost.evil.example/index.html"));
  EXPECT_FALSE(is_packaged_page_url("app://other/index.html"));
  EXPECT_FALSE(is_packaged_page_url("http://localhost/index.html"));
}

}  // namespace
}  // namespace fw::assets
