// Item ID lists: size, copies in the shell's allocator, and the size of a
// list at an address that may not be readable.
#include <gtest/gtest.h>
#include <wrl/client.h>

#include "guarded_text.h"
#include "id_list.h"
#include "id_list_builder.h"
#include "malloc_spy.h"

namespace tolvane {
namespace {

using testing::asIdList;
using testing::bytesOf;
using testing::makeIdList;

TEST(IdListSize, AddsTheItemCountsAndTheTerminator) {
  EXPECT_EQ(0u, idListSize(nullptr));
  struct Case {
    const char* what;
    std::vector<BYTE> list;
    UINT size;
  };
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
  const std::string bytes(list.begin(), list.end());
  // The terminator as the last two readable bytes.
  testing::GuardedText ending(bytes, /*terminate=*/false);
  EXPECT_EQ(36u, readableIdListSize(ending.get()));
  // Cut before the terminator's last byte.
  testing::GuardedText cut(bytes.substr(0, 35), /*terminate=*/false);
  EXPECT_EQ(0u, readableIdListSize(cut.get()));
  // A count that leads past the page.
  testing::GuardedText past(std::string("\x10\x00\x00\x00", 4), /*terminate=*/false);
  EXPECT_EQ(0u, readableIdListSize(past.get()));
  EXPECT_EQ(0u, readableIdListSize(past.guard()));
}

}  // namespace
}  // namespace tolvane
