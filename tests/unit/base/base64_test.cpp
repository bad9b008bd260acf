// Strict base64: everything that is not the standard alphabet with its padding is refused,
// bytes from 0x80 up included.
#include "framework/base/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace fw {
namespace {

TEST(Base64, DecodesOnlyWholeStandardBase64) {
  struct Case {
    std::string text;
    bool valid;
    std::string bytes;
  };
  const Case cases[] = {
      {"aGVsbG8=", true, "hello"},
      {"", true, ""},
      {"AAEC/w==", true, std::string("\x00\x01\x02\xff", 4)},
      {"+/+/", true, "\xfb\xff\xbf"},
      {"aGVsbG8", false, ""},      // padding missing
      {"aGVs bG8=", false, ""},    // space inside
      {"aGVsbG8=x", false, ""},    // text after the padding
      {"a-_=", false, ""},         // the URL-safe alphabet
      {"aGVs\xe8G8=", false, ""},  // a byte above 0x7f where a digit stands
      {"\xff\xff\xff\xff", false, ""},
      {"aG\x80sbG8=", false, ""},
      {std::string("aGVs\0G8=", 8), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    auto decoded = decode_base64(c.text);
    ASSERT_EQ(decoded.has_value(), c.valid);
    if (c.valid) EXPECT_EQ(*decoded, c.bytes);
  }
}

}  // namespace
}  // namespace fw
