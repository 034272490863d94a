// Item ID lists: size, copies in the shell's allocator, and the size of a
// list at an address that may not be readable.
#include <gtest/gtest.h>
#include <wrl/client.h>

#include <string>
#include <vector>

#include "guarded_text.h"
#include "id_list.h"
#include "id_list_builder.h"
#include "malloc_spy.h"

namespace tolvane {
namespace {

using testing::asIdList;
using testing::bytesOf;
using testing::makeIdList;

// Checks the item ID list functions on lists from makeIdList, where an item is a two-byte count
// that includes itself, then fill bytes, and a zero count ends the list. Tests of ownership
// compare MallocSpy's live count before and after, so a copy left behind shows as a difference.
// Tests of bounds place the bytes against a no-access page with GuardedText, where a read past the
// end faults instead of quietly finding other data.
TEST(IdListSize, AddsTheItemCountsAndTheTerminator) {
  EXPECT_EQ(0u, idListSize(nullptr));
  struct Case {
    const char* what;
    std::vector<BYTE> list;
    UINT size;
  };
  // The expected size is the sum of the counts plus 2 for the terminator: 20 + 14 + 2 = 36. The
  // largest count gives 0xFFFF + 2 = 0x10001, which a 16-bit sum would wrap to 1.
  const Case cases[] = {
      {"terminator alone (the desktop)", makeIdList({}), 2},
      {"one item", makeIdList({3}), 5},
      {"items of 20 and 14 bytes", makeIdList({20, 14}), 36},
      {"an item of the largest count", makeIdList({0xFFFF}), 0x10001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.size, idListSize(asIdList(c.list)));
    EXPECT_EQ(c.size, readableIdListSize(c.list.data()));
  }
}

TEST(CopyIdList, CopiesIntoTheShellAllocatorAndFreeIdListGivesItBack) {
  testing::MallocSpy* spy = testing::MallocSpy::instance();
  ASSERT_NE(nullptr, spy);
  const size_t before = spy->live();
  const std::vector<BYTE> list = makeIdList({20, 14});
  LPITEMIDLIST copy = copyIdList(asIdList(list));
  ASSERT_NE(nullptr, copy);
  EXPECT_NE(static_cast<const void*>(list.data()), static_cast<void*>(copy));
  EXPECT_EQ(list, bytesOf(copy, list.size()));
  EXPECT_EQ(before + 1, spy->live());
  Microsoft::WRL::ComPtr<IMalloc> malloc;
  ASSERT_EQ(S_OK, ::SHGetMalloc(&malloc));
  // DidAlloc answers 1 only for a block of this allocator, so a copy from another heap would fail
  // here.
  EXPECT_EQ(1, malloc->DidAlloc(copy));
  freeIdList(copy);
  EXPECT_EQ(before, spy->live());

  EXPECT_EQ(nullptr, copyIdList(nullptr));
  freeIdList(nullptr);
  EXPECT_EQ(before, spy->live());
}

TEST(UniqueIdList, FreesItsListWhenItGoes) {
  testing::MallocSpy* spy = testing::MallocSpy::instance();
  ASSERT_NE(nullptr, spy);
  const size_t before = spy->live();
  const std::vector<BYTE> list = makeIdList({8});
  {
    // The inner scope destroys the owner before the count is compared again.
    UniqueIdList owned(copyIdList(asIdList(list)));
    ASSERT_NE(nullptr, owned.get());
    EXPECT_EQ(before + 1, spy->live());
  }
  EXPECT_EQ(before, spy->live());
}

TEST(ReadableIdListSize, IsZeroUnlessTheWholeListIsReadable) {
  EXPECT_EQ(0u, readableIdListSize(nullptr));
  EXPECT_EQ(0u, readableIdListSize(reinterpret_cast<const void*>(0x10)));
  const std::vector<BYTE> list = makeIdList({20, 14});
  // Built from iterators because the list holds zero bytes, at which a C string would end.
  const std::string bytes(list.begin(), list.end());
  // The terminator as the last two readable bytes.
  testing::GuardedText ending(bytes, /*terminate=*/false);
  EXPECT_EQ(36u, readableIdListSize(ending.get()));
  // Cut before the terminator's last byte.
  testing::GuardedText cut(bytes.substr(0, 35), /*terminate=*/false);
  EXPECT_EQ(0u, readableIdListSize(cut.get()));
  // A count that leads past the page.
  testing::GuardedText past(std::string("\x10\x00\x00\x00", 4), /*terminate=*/false);
  // The first count is 16 but only 4 bytes are readable, so the next count would lie 12 bytes into
  // the no-access page.
  EXPECT_EQ(0u, readableIdListSize(past.get()));
  EXPECT_EQ(0u, readableIdListSize(past.guard()));
}

TEST(CopyIdListWithin, CopiesOnlyAListThatEndsWithinTheBytes) {
  const std::vector<BYTE> list = makeIdList({20, 14});  // 36 bytes
  struct Case {
    const char* what;
    SIZE_T size;
    bool copied;
  };
  const Case cases[] = {
      {"exactly the list", 36, true},
      {"more than the list", 2000, true},
      {"cut inside the terminator", 35, false},
      {"cut inside the second item", 30, false},
      {"one byte", 1, false},
      {"nothing", 0, false},
  };
  std::vector<BYTE> bytes = list;
  // The filler after the terminator lets the 2000-byte case show that the copy ends at the
  // terminator and not at the given size.
  bytes.resize(2000, 0xEE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Placed at the end of readable memory, so that a read past `size` faults.
    const std::string text(bytes.begin(), bytes.begin() + c.size);
    // With size 0, get() is already the guard address, so even reading the first count would
    // fault.
    testing::GuardedText guarded(text, /*terminate=*/false);
    UniqueIdList copy(copyIdListWithin(guarded.get(), c.size));
    EXPECT_EQ(c.copied, copy != nullptr);
    if (copy) {
      EXPECT_EQ(list, bytesOf(copy.get(), list.size()));
    }
  }
  // A count that leads far past the bytes.
  const std::vector<BYTE> runaway = {0xFF, 0xFF, 1, 2, 0, 0};
  // The count 0xFFFF exceeds the 6 bytes given; the owner frees the copy should one be returned
  // after all.
  EXPECT_EQ(nullptr, UniqueIdList(copyIdListWithin(runaway.data(), runaway.size())));
  EXPECT_EQ(nullptr, copyIdListWithin(nullptr, 10));
}

TEST(ReadableBytesAt, CountsToTheEndOfTheReadableRegion) {
  testing::GuardedText text("abc", /*terminate=*/false);
  // Counted from the address itself, not from the start of its page: 3 bytes remain before the
  // guard.
  EXPECT_EQ(3u, readableBytesAt(text.get()));
  EXPECT_EQ(0u, readableBytesAt(text.guard()));
  EXPECT_EQ(0u, readableBytesAt(nullptr));
}

}  // namespace
}  // namespace tolvane
