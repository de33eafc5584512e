// The lock-order check. Every test program is built with it, whatever the
// build type, so a test that nests the engine's locks wrongly aborts.
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/guarded.h"

namespace qd {
namespace {

TEST(LockOrderDeathTest, NestedLocksRiseInRankWithinOneGroup) {
  struct Case {
    int outer, inner;
    bool allowed;
  };
  const Case cases[] = {
      {1, 2, true},   {1, 3, true},    {2, 3, true},    {11, 12, true},  // in order
      {2, 1, false},  {3, 1, false},   {12, 11, false},                  // backwards
      {2, 2, false},  {12, 12, false},                                   // same rank
      {1, 11, false}, {3, 12, false},  {11, 3, false},                   // both groups
  };
  for (const Case& c : cases) {
    Guarded<int> outer("outer lock", c.outer, 0);
    Guarded<int> inner("inner lock", c.inner, 0);
    auto nest = [&] {
      auto a = outer.lock();
      auto b = inner.lock();
    };
    if (c.allowed) {
      nest();
    } else {
      EXPECT_DEATH(nest(), "lock order violated taking inner lock")
          << c.outer << " then " << c.inner;
    }
  }
}

TEST(LockOrder, ReleasedLocksNoLongerCount) {
  Guarded<int> registration("registration lock", 1, 0);
  Guarded<int> log_path("log path lock", 3, 0);
  Guarded<int> runtime("runtime lock", 11, 0);
  { auto held = log_path.lock(); }
  { auto held = runtime.lock(); }
  { auto held = registration.lock(); }

  // A thread that died holding the lock poisons it; the next taker's failed
  // attempt leaves nothing recorded either.
  EXPECT_THROW(
      {
        auto held = log_path.lock();
        throw std::runtime_error("dies holding the lock");
      },
      std::runtime_error);
  EXPECT_THROW(log_path.lock(), LockPoisoned);
  auto held = registration.lock();  // aborts if the log path lock still counted
  EXPECT_THROW(log_path.lock(), LockPoisoned);
}

}  // namespace
}  // namespace qd
