#include "src/server/session_key.hpp"

#include <gtest/gtest.h>

#include "framework/base/os_error.hpp"

#include <algorithm>
#include <cerrno>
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

TEST(SessionKey, AFailingRandomSourceIsAnErrorWithTheSystemsText) {
  // What getrandom says when the kernel lacks it: the launch shows this text, the process
  // goes on.
  auto failing = [](std::span<unsigned char>) -> fw::Status { return fw::fail(fw::os_error_text(ENOSYS)); };
  auto key = session_key_from(failing);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), "Function not implemented (os error 38)");
}

TEST(SessionKey, TheSystemSourceFillsEveryByte) {
  // 4 KiB in one call: getrandom may hand back less than asked, the source asks again.
  std::vector<unsigned char> bytes(4096, 0);
  ASSERT_TRUE(system_random(bytes));
  std::size_t zeros = std::count(bytes.begin(), bytes.end(), 0);
  EXPECT_LT(zeros, 64u) << "about 16 of 4096 random bytes are zero";
}

}  // namespace
}  // namespace brivel
