// The services called directly: lists and records store and hand out
// copies (also of a locked handle), and coercion to text.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "extension/routines.h"
#include "services_fixture.h"

using namespace vessory;
using extension::makeHostString;
using services_test::Services;

TEST_F(Services, ListsStoreCopiesAndHandOutCopies) {
  HostValue list;
  ASSERT_TRUE(h->newList(root, &list, 0));
  EXPECT_EQ(list.typeCode, kTypeList);
  HostValue t = host().text("one");
  ASSERT_TRUE(h->addListItem(root, &list, nullptr, &t));
  host().dispose(t);  // the caller still owns what it passed
  HostValue n = host().longValue(42);
  h->addListItem(root, &list, nullptr, &n);
  std::uint32_t count = 0;
  h->getListSize(root, &list, &count);
  EXPECT_EQ(count, 2u);
  EXPECT_GE(h->getHandleSize(list.contents), 4u);
  HostValue item;
  ASSERT_TRUE(h->getListItem(root, &list, 1, nullptr, &item));
  EXPECT_EQ(item.typeCode, kTypeText);
  EXPECT_EQ(bytes(item.contents), "one");
  h->disposeValue(root, &item);
  EXPECT_EQ(host().describe(list), "[\"one\", 42]");
  h->coerceValue(&list, kTypeText);
  EXPECT_EQ(bytes(list.contents), "one, 42");
  host().dispose(list);
  const HostValue empty = host().list({});
  EXPECT_EQ(nullptr, h->lockHandle(empty.contents));  // lists have no bytes
  expectProblems({"lockHandle on list #" + std::to_string(empty.contents)});
}

// A copy taken while the source is locked is a copy of its own: writing
// through the lock afterwards changes the source only. Both sizes: values in
// a block's own room and values in storage of their own.
TEST_F(Services, CopiesOfALockedHandleAreRealCopies) {
  for (std::uint32_t size : {4u, 200u, 100000u}) {
    SCOPED_TRACE(size);
    const ValueHandle a = h->newHandle(size);
    char* p = h->lockHandle(a);
    std::memset(p, 'a', size);
    HostValue list;
    h->newList(root, &list, 0);
    const HostValue item{kTypeText, a};
    ASSERT_TRUE(h->addListItem(root, &list, nullptr, &item));
    const HostValue cell{kTypeText, a};
    const HostString path = makeHostString("t.c");
    ASSERT_TRUE(h->setTableValue(root, &path, &cell));
    p[0] = 'b';  // still locked
    h->unlockHandle(a);
    EXPECT_EQ(host().itemsOf(list.contents)[0].value.typeCode, kTypeText);
    EXPECT_EQ(bytes(host().itemsOf(list.contents)[0].value.contents), std::string(size, 'a'));
    EXPECT_EQ(bytes(host().cell("t.c")->contents), std::string(size, 'a'));
    EXPECT_EQ(bytes(a)[0], 'b');
    h->disposeHandle(a);
    h->disposeValue(root, &list);
    host().removeCell("t");
  }
  EXPECT_EQ(host().liveHandles(), 0u);
  EXPECT_TRUE(host().takeProblems().empty());
}

// A large item handed out by getListItem is lent to a lock without a copy,
// and stays a copy all the same: a write through the lock changes the copy
// only, and a lock of the list's own item while the copy is lent gives it
// bytes of its own.
TEST_F(Services, LockedItemCopiesBehaveAsCopiesWithoutCopyingUntilWritten) {
  const std::string big(1 << 20, 'x');
  for (bool write : {false, true}) {
    SCOPED_TRACE(write ? "written through the lock" : "only read");
    HostValue list = host().list({host().data("????", big)});
    HostValue copy;
    ASSERT_TRUE(h->getListItem(root, &list, 1, nullptr, &copy));
    char* p = h->lockHandle(copy.contents);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p + 4, big.size()), big);
    if (write) std::memset(p + 4, 'y', 3);
    const ValueHandle own = host().itemsOf(list.contents)[0].value.contents;
    char* q = h->lockHandle(own);  // the list's item, while the copy is lent
    EXPECT_NE(q, p);
    if (write) q[4] = 'z';
    h->unlockHandle(own);
    h->unlockHandle(copy.contents);
    const std::string item = host().bytesOf(own).substr(4);
    const std::string mine = host().bytesOf(copy.contents).substr(4);
    EXPECT_EQ(item.substr(0, 4), write ? "zxxx" : "xxxx");
    EXPECT_EQ(mine.substr(0, 4), write ? "yyyx" : "xxxx");
    EXPECT_EQ(item.size(), big.size());
    EXPECT_EQ(mine.substr(4), big.substr(4));
    h->disposeValue(root, &copy);
    host().dispose(list);
  }
  EXPECT_EQ(host().liveHandles(), 0u);
  EXPECT_TRUE(host().takeProblems().empty());
}

TEST_F(Services, RecordsNameTheirItems) {
  HostValue rec;
  h->newList(root, &rec, 1);
  HostValue t = host().text("v");
  HostString name = makeHostString("key");
  h->addListItem(root, &rec, &name, &t);
  host().dispose(t);
  EXPECT_TRUE(host().isRecord(rec.contents));
  auto items = host().itemsOf(rec.contents);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "key");
  EXPECT_EQ(host().describe(rec), "{key: \"v\"}");
  h->disposeValue(root, &rec);
  EXPECT_EQ(host().liveHandles(), 0u);
}

TEST_F(Services, CoerceToTextGivesTheDecimalOrTheBytesAfterTheTag) {
  HostValue n = host().longValue(-17);
  h->coerceValue(&n, kTypeText);
  EXPECT_EQ(bytes(n.contents), "-17");
  host().dispose(n);
  HostValue d = host().data("????", std::string("\x01\x00z", 3));
  h->coerceValue(&d, kTypeText);
  EXPECT_EQ(d.typeCode, kTypeText);
  EXPECT_EQ(bytes(d.contents), std::string("\x01\x00z", 3));
  host().dispose(d);
}
