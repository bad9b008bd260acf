// Leaving out predefined items a platform lacks, and collapsing the separators around them.
#include <gtest/gtest.h>

#include "framework/core/menu.hpp"

namespace fw {
namespace {

using P = PredefinedMenuItem;

// One character per item: '-' separator, 'x' an unsupported predefined item, a letter an
// item of the application's own.
std::vector<MenuItem> items_of(std::string_view shape) {
  std::vector<MenuItem> items;
  for (char c : shape) {
    if (c == '-') {
      items.push_back(MenuItem::separator());
    } else if (c == 'x') {
      items.push_back(MenuItem::predefined_item(P::Services));
    } else {
      items.push_back(MenuItem::item(std::string(1, c), std::string(1, c)));
    }
  }
  return items;
}

std::string shape_of(const std::vector<MenuItem>& items) {
  std::string shape;
  for (const MenuItem& item : items) {
    if (item.kind == MenuItem::Kind::Predefined) {
      shape += item.predefined == P::Separator ? '-' : 'x';
    } else {
      shape += item.id;
    }
  }
  return shape;
}

TEST(MenuItems, UnsupportedItemsGoAndNoSeparatorTouchesAnotherOrAnEdge) {
  auto supported = [](P item) { return item != P::Services; };
  struct Row {
    const char* given;
    const char* shown;
  } rows[] = {
      {"ab-c", "ab-c"},
      {"a-x-b", "a-b"},
      {"a-x-x-x-b", "a-b"},
      {"-a", "a"},
      {"a-", "a"},
      {"x-a-x", "a"},
      {"--a--b--", "a-b"},
      {"x-x", ""},
      {"", ""},
      {"ac-d-x-xxx-q", "ac-d-q"},  // the shape of the application submenu
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.given);
    EXPECT_EQ(shape_of(shown_items(items_of(row.given), supported)), row.shown);
  }
}

TEST(MenuItems, SubmenusAreCollapsedToo) {
  std::vector<MenuItem> bar = {MenuItem::submenu("A", items_of("-x-a-")), MenuItem::submenu("B", items_of("b"))};
  auto shown = shown_items(bar, [](P item) { return item != P::Services; });
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "A");
  EXPECT_EQ(shape_of(shown[0].children), "a");
  EXPECT_EQ(shape_of(shown[1].children), "b");
}

}  // namespace
}  // namespace fw
