// The owner types of owners/: every way a value leaves an owner frees it
// exactly once, and an out-parameter never overwrites a live value.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "owners/com.h"
#include "owners/kernel.h"

namespace {

std::vector<int> gClosed;  // values Close was called with, in order
void recordClose(int value) { gClosed.push_back(value); }
using UniqueInt = owners::UniqueAny<int, recordClose, -1>;

class UniqueAnyTest : public ::testing::Test {
 protected:
  void SetUp() override { gClosed.clear(); }
};

TEST_F(UniqueAnyTest, EveryValueIsClosedOnceWhateverWayItLeaves) {
  {
    UniqueInt a(1);
    a.reset(2);                 // 1 goes
    *a.put() = 3;               // 2 goes before the slot is lent
    UniqueInt b(std::move(a));  // 3 moves on, a is empty
    EXPECT_FALSE(a);
    UniqueInt c(4);
    c = std::move(b);  // 4 goes, 3 moves on
    EXPECT_EQ(3, c.get());
    UniqueInt d(5);
    EXPECT_EQ(5, d.handOver());  // given up: not closed
    EXPECT_FALSE(d);
  }  // 3 goes with c
  EXPECT_EQ((std::vector<int>{1, 2, 4, 3}), gClosed);
}

TEST_F(UniqueAnyTest, TheEmptyValueIsNeverClosed) {
  {
    UniqueInt empty;
    EXPECT_EQ(-1, empty.get());
    *empty.put() = -1;  // an out-parameter that produced nothing
    UniqueInt zero(0);  // 0 is a value when the empty value is -1
  }
  EXPECT_EQ((std::vector<int>{0}), gClosed);
}

TEST(ComOwners, BstrPutFreesTheOldStringFirst) {
  owners::UniqueBstr text(::SysAllocString(L"old"));
  BSTR* slot = text.put();
  EXPECT_EQ(nullptr, *slot) << "the slot lent must be empty";
  *slot = ::SysAllocString(L"new");
  EXPECT_STREQ(L"new", text.get());
}

TEST(ComOwners, VariantPutClearsTheOldValue) {
  owners::UniqueVariant value;
  VARIANT* v = value.put();
  V_VT(v) = VT_BSTR;
  V_BSTR(v) = ::SysAllocString(L"held");
  v = value.put();
  EXPECT_EQ(VT_EMPTY, V_VT(v));
}

TEST(ComOwners, SafeArrayAccessGivesBackOnlyWhatItGot) {
  owners::UniqueSafeArray array(::SafeArrayCreateVector(VT_I4, 0, 2));
  ASSERT_TRUE(array);
  {
    owners::SafeArrayAccess access(array.get());
    ASSERT_NE(nullptr, access.get());
    static_cast<LONG*>(access.get())[1] = 7;
    EXPECT_EQ(1u, array.get()->cLocks);
  }
  EXPECT_EQ(0u, array.get()->cLocks);
  owners::SafeArrayAccess none(nullptr);
  EXPECT_EQ(nullptr, none.get());
}

TEST(ComOwners, ApartmentsUndoEveryInitialisationThatSucceeded) {
  HRESULT inner = E_FAIL, outer = E_FAIL, afterwards = E_FAIL;
  std::thread([&] {  // a thread of its own: the test's thread keeps its apartment
    {
      const owners::ComApartment first;
      const owners::ComApartment second;  // S_FALSE: counted, and undone too
      outer = first.result();
      inner = second.result();
    }
    // Nothing is left of the single-threaded apartment: the thread may join
    // the multithreaded one.
    afterwards = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(afterwards)) ::CoUninitialize();
  })
      .join();
  EXPECT_EQ(S_OK, outer);
  EXPECT_EQ(S_FALSE, inner);
  EXPECT_EQ(S_OK, afterwards);
}

TEST(KernelOwners, GlobalLockScopeUnlocksOnlyWhatItLocked) {
  const HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, 8);
  ASSERT_NE(nullptr, memory);
  {
    owners::GlobalLockScope lock(memory);
    ASSERT_NE(nullptr, lock.get());
    EXPECT_EQ(8u, lock.size());
  }
  // Still locked would leave a lock count; unlocked, the flags show none.
  EXPECT_EQ(0u, ::GlobalFlags(memory) & GMEM_LOCKCOUNT);
  {
    owners::GlobalLockScope none(nullptr);
    EXPECT_EQ(nullptr, none.get());
  }
  ::GlobalFree(memory);
}

TEST(KernelOwners, GlobalAtomReferenceGoesWithItsOwner) {
  ATOM atom = 0;
  {
    owners::UniqueGlobalAtom held(::GlobalAddAtomA("owners test atom"));
    ASSERT_TRUE(held);
    atom = held.get();
    EXPECT_EQ(atom, ::GlobalFindAtomA("owners test atom"));
  }
  EXPECT_EQ(0, ::GlobalFindAtomA("owners test atom"));
}

}  // namespace
