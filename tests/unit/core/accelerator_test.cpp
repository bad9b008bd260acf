// Accelerator texts of menu items.
#include <gtest/gtest.h>

#include "framework/core/accelerator.hpp"

namespace fw {
namespace {

// Every spelling of the command-or-control modifier maps to ctrl, and Option maps to alt.
// Punctuation and named keys get key names: "," becomes "comma", "+" or "Plus" becomes "plus",
// Enter becomes "Return". Letters are lowercased while function keys keep their case.
TEST(Accelerator, ParsesModifiersAndOneKey) {
  struct Row {
    const char* text;
    Accelerator expected;
  } rows[] = {
      {"CmdOrCtrl+Q", {.ctrl = true, .key = "q"}},
      {"CmdOrCtrl+,", {.ctrl = true, .key = "comma"}},
      {"CmdOrCtrl+1", {.ctrl = true, .key = "1"}},
      {"cmdorctrl+shift+n", {.ctrl = true, .shift = true, .key = "n"}},
      {"CommandOrControl+Alt+Delete", {.ctrl = true, .alt = true, .key = "Delete"}},
      {"Ctrl+Shift+Z", {.ctrl = true, .shift = true, .key = "z"}},
      {"Super+Space", {.super = true, .key = "space"}},
      {"Option+F11", {.alt = true, .key = "F11"}},
      {"F5", {.key = "F5"}},
      {"Ctrl+PageDown", {.ctrl = true, .key = "Page_Down"}},
      {"Ctrl++", {.ctrl = true, .key = "plus"}},
      {"Ctrl+Plus", {.ctrl = true, .key = "plus"}},
      {"Shift+Enter", {.shift = true, .key = "Return"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto parsed = parse_accelerator(row.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, row.expected) << parsed->key;
  }
}

// Each text is rejected for one reason: the key is empty or missing, a modifier or key name is
// unknown, the key comes before a modifier, there is more than one key, the function-key number is
// like F0 or F25, or the letter is non-ASCII.
TEST(Accelerator, UnparseableTextsGiveNothing) {
  for (const char* text : {"", "Ctrl+", "+", "Ctrl+Hyper+N", "Ctrl+NoSuchKey", "N+Ctrl", "Ctrl++Shift", "F0", "F25",
                           "Ctrl+Q+W", "Ctrl+ä"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_accelerator(text).has_value());
  }
}

}  // namespace
}  // namespace fw
