// The services called directly under the host's faults: failures counted
// from when they are set, memory run out, and results left as 0.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "extension/routines.h"
#include "services_fixture.h"

using namespace vessory;
using extension::makeHostString;
using services_test::Services;

TEST_F(Services, FaultCountersCountFromWhenSet) {
  h->disposeHandle(h->newHandle(1));
  host().faults().failNewHandleAt = 2;
  ValueHandle a = h->newHandle(1);
  EXPECT_NE(a, 0u);
  EXPECT_EQ(h->newHandle(1), 0u);   // the second from now
  ValueHandle b = h->newHandle(1);  // once only
  EXPECT_NE(b, 0u);
  host().faults().failSetHandleSizeAt = 1;
  EXPECT_EQ(h->setHandleSize(a, 9), 0u);
  EXPECT_EQ(h->getHandleSize(a), 1u);
  EXPECT_EQ(h->setHandleSize(a, 9), a);
  h->disposeHandle(a);
  h->disposeHandle(b);
  HostValue v;
  host().faults().failSemaphoreLockAt = 2;
  ASSERT_TRUE(eval("semaphores.lock(\"s\",60)", &v));
  h->disposeValue(root, &v);
  EXPECT_FALSE(eval("semaphores.lock(\"s\",60)", &v));  // fails at once
  ASSERT_TRUE(eval("semaphores.unlock(\"s\")", &v));
  h->disposeValue(root, &v);
  host().faults().failEverySemaphoreLock = true;
  EXPECT_FALSE(eval("semaphores.lock(\"s\",60)", &v));
  EXPECT_FALSE(eval("semaphores.lock(\"s\",60)", &v));
}

namespace {

// With the budget spent, every service that must allocate answers as the
// contract allows a host whose memory has run out, changes nothing else,
// and the exhaustion is a problem; freeing gives the room back.
TEST_F(Services, ExhaustedMemoryIsAnsweredAsTheContractAllowsAndReported) {
  const ValueHandle small = h->newHandle(4);
  std::memcpy(h->lockHandle(small), "abcd", 4);
  h->unlockHandle(small);
  HostValue list{0, 0};
  h->newList(root, &list, 0);
  const HostValue text{kTypeText, small};
  h->addListItem(root, &list, nullptr, &text);
  host().setCell("a.b", host().text("cell"));
  const std::size_t held = host().heldBytes();
  const std::uint64_t exhaustedBefore = host().exhaustions();
  host().faults().allocationBudget = held + 1;  // nothing more fits

  struct Case {
    const char* what;
    std::function<bool()> answersAsAllowed;
  };
  const Case cases[] = {
      {"newHandle answers 0", [&] { return h->newHandle(16) == 0; }},
      {"setHandleSize answers 0, the handle as it was",
       [&] { return h->setHandleSize(small, 1 << 20) == 0 && bytes(small) == "abcd"; }},
      {"newList gives contents 0",
       [&] {
         HostValue v{1, 1};
         h->newList(root, &v, 0);
         return v.contents == 0;
       }},
      {"getListItem gives contents 0",
       [&] {
         HostValue v{1, 1};
         h->getListItem(root, &list, 1, nullptr, &v);
         return v.contents == 0;
       }},
      {"getTableValue gives contents 0",
       [&] {
         HostValue v{1, 1};
         const HostString path = makeHostString("a.b");
         h->getTableValue(root, &path, &v);
         return v.contents == 0;
       }},
      {"coerceValue gives contents 0",
       [&] {
         HostValue v{kTypeLong, 42};
         h->coerceValue(&v, kTypeText);
         return v.typeCode == kTypeText && v.contents == 0;
       }},
      {"addListItem adds nothing",
       [&] {
         h->addListItem(root, &list, nullptr, &text);
         std::uint32_t n = 0;
         h->getListSize(root, &list, &n);
         return n == 1;
       }},
      {"evaluateScript answers false",
       [&] {
         HostValue v{0, 0};
         return eval("sys.systemTask()", &v) == 0 && v.contents == 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t before = host().exhaustions();
    EXPECT_TRUE(c.answersAsAllowed());
    EXPECT_LT(before, host().exhaustions()) << "the exhaustion was not counted";
    expectProblems({"the host ran out of memory outside a call"});
    EXPECT_EQ(held, host().heldBytes()) << "memory taken or lost";
  }
  // With room again, the same services succeed.
  host().faults().allocationBudget = 0;
  const ValueHandle more = h->newHandle(16);
  EXPECT_NE(0u, more);
  h->disposeHandle(more);
  EXPECT_LT(exhaustedBefore, host().exhaustions());
  h->disposeValue(root, &list);
  h->disposeHandle(small);
}

// The table of a host whose services without a result to rely on leave 0 in
// EAX: each still does its work.
TEST_F(Services, ResultlessServicesAnsweringZeroStillDoTheirWork) {
  host().faults().resultlessServicesAnswerZero = true;
  const HostServices* zero = host().services();
  EXPECT_NE(h, zero);
  HostValue list{0, 0};
  EXPECT_EQ(0, zero->newList(root, &list, 0));
  EXPECT_TRUE(host().isList(list.contents));
  const HostValue n{kTypeLong, 7};
  EXPECT_EQ(0, zero->addListItem(root, &list, nullptr, &n));
  std::uint32_t count = 0;
  EXPECT_EQ(0, zero->getListSize(root, &list, &count));
  EXPECT_EQ(1u, count);
  HostValue item{0, 0};
  EXPECT_EQ(0, zero->getListItem(root, &list, 1, nullptr, &item));
  EXPECT_EQ(kTypeLong, item.typeCode);
  EXPECT_EQ(7u, item.contents);
  EXPECT_EQ(0, zero->coerceValue(&item, kTypeText));
  EXPECT_EQ(kTypeText, item.typeCode);
  // A void slot: its EAX read through the same call as a uint32 result.
  using DisposeWithAnswer = std::uint32_t(HOSTAPI*)(RootRef, HostValue*);
  EXPECT_EQ(0u, reinterpret_cast<DisposeWithAnswer>(
                    reinterpret_cast<NeverCalledSlot>(zero->disposeValue))(root, &list));
  EXPECT_FALSE(host().isHandle(list.contents));
  zero->disposeValue(root, &item);
  host().faults().resultlessServicesAnswerZero = false;
  EXPECT_EQ(h, host().services());
}

}  // namespace
