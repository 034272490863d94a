// The services called directly: handles grow, move and keep their bytes,
// and misuse of them is a problem with a safe answer.
#include <cstring>
#include <string>

#include "services_fixture.h"

using namespace vessory;
using services_test::Services;

TEST_F(Services, HandlesGrowKeepBytesAndAreNeverReused) {
  ValueHandle a = h->newHandle(0);
  ASSERT_NE(a, 0u);
  EXPECT_EQ(h->getHandleSize(a), 0u);
  EXPECT_NE(h->lockHandle(a), nullptr);
  h->unlockHandle(a);
  EXPECT_EQ(h->setHandleSize(a, 3), a);
  std::memcpy(h->lockHandle(a), "abc", 3);
  h->unlockHandle(a);
  EXPECT_EQ(h->setHandleSize(a, 5), a);
  EXPECT_EQ(bytes(a).substr(0, 3), "abc");
  h->disposeHandle(a);
  EXPECT_FALSE(host().isHandle(a));
  ValueHandle b = h->newHandle(1);
  EXPECT_NE(b, a);
  h->disposeHandle(b);
  EXPECT_EQ(host().liveHandles(), 0u);
  // A stale handle is a problem with a safe answer.
  EXPECT_EQ(h->getHandleSize(a), 0u);
  expectProblems({"getHandleSize: handle #" + std::to_string(a) + " does not exist"});
}

TEST_F(Services, MovingHandlesMoveOnEverySetHandleSize) {
  host().setMovingHandles(true);
  ValueHandle a = h->newHandle(2);
  std::memcpy(h->lockHandle(a), "xy", 2);
  char* before = h->lockHandle(a);
  h->unlockHandle(a);
  h->unlockHandle(a);
  EXPECT_EQ(h->setHandleSize(a, 2), a);
  char* after = h->lockHandle(a);
  h->unlockHandle(a);
  EXPECT_NE(before, after);
  EXPECT_EQ(bytes(a), "xy");
  h->disposeHandle(a);
}

TEST_F(Services, WritingPastAHandleAndMisusingLocksAreProblems) {
  ValueHandle a = h->newHandle(2);
  char* p = h->lockHandle(a);
  p[2] = 'x';  // past the end
  h->unlockHandle(a);
  auto problems = host().takeProblems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("past handle"), std::string::npos) << problems[0];
  h->lockHandle(a);
  EXPECT_EQ(h->setHandleSize(a, 10), 0u);  // locked: refused
  EXPECT_EQ(h->getHandleSize(a), 2u);
  h->unlockHandle(a);
  h->unlockHandle(a);  // not locked any more
  const std::string id = std::to_string(a);
  expectProblems({"setHandleSize on handle #" + id + " while it is locked",
                  "unlockHandle on handle #" + id + " that is not locked"});
  h->disposeHandle(a);
}
