// The close guard's decision: who is held, and for how long.
#include <gtest/gtest.h>

#include "src/bridge/close_guard.hpp"

namespace brivel {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(CloseGuard, APageThatIsNotReadyOrIsClosingHoldsNothing) {
  struct Row { bool ready, closing, held; } rows[] = {{false, false, false}, {true, true, false}, {false, true, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "ready=" << row.ready << " closing=" << row.closing);
    CloseGuard guard;
    guard.ready = row.ready;
    guard.closing = row.closing;
    EXPECT_EQ(close_guard_should_intercept_at(guard, Clock::now()), row.held);
    EXPECT_FALSE(guard.first_request.has_value());
  }
}

TEST(CloseGuard, TheFirstHeldRequestOpensAFiveSecondWindowThatIsNeverRefreshed) {
  CloseGuard guard;
  guard.ready = true;
  const Clock::time_point start = Clock::now();
  struct Row { milliseconds after; bool held; } rows[] = {
      {milliseconds(0), true},       // the first request starts the window
      {milliseconds(3000), true},    // inside it
      {milliseconds(-500), true},    // a clock reading earlier than the first counts as no time
      {milliseconds(4999), true},
      {milliseconds(5000), false},   // exactly five seconds goes through
      {milliseconds(6000), false},
      {milliseconds(1000), true},    // the window was not moved by the requests above
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.after.count());
    EXPECT_EQ(close_guard_should_intercept_at(guard, start + row.after), row.held);
  }
  EXPECT_EQ(*guard.first_request, start);
}

}  // namespace
}  // namespace brivel
