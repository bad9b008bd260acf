#include "src/server/session_key.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace brivel {
namespace {

TEST(HexEncode, Table) {
  struct Case {
    std::vector<unsigned char> bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{0x00}, "00"},
      {{0x0f, 0xa0, 0xff}, "0fa0ff"},
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}, "0123456789abcdef"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hex_encode(c.bytes), c.text);
  }
}

TEST(SessionKey, SixtyFourLowerCaseHexDigitsFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    auto key = make_session_key();
    ASSERT_TRUE(key) << key.error();
    ASSERT_EQ(key->size(), 64u);
    EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos) << *key;
    seen.insert(*key);
  }
  EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
}  // namespace brivel
