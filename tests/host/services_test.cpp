// The services called directly (outside any procedure call): handles,
// lists, coercion, the database, evaluateScript, semaphores and faults.
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "extension/routines.h"
#include "vessory/polling.h"
#include "vessory/testing.h"

using namespace vessory;
using extension::makeHostString;

namespace {

class Services : public HostTest {
 protected:
  const HostServices* h = Host::instance().services();
  RootRef root = h->getCurrentRoot();

  std::string bytes(ValueHandle v) { return host().bytesOf(v); }
  HostBool eval(std::string_view s, HostValue* out) {
    return h->evaluateScript(s.data(), static_cast<std::uint32_t>(s.size()), out);
  }
  std::string errorString() {
    char buf[256];
    h->getErrorString(buf);
    return buf;
  }
  // Takes the problems the host found outside a call: one per fragment, in
  // order, each holding its fragment.
  void expectProblems(const std::vector<std::string>& fragments) {
    const std::vector<std::string> problems = host().takeProblems();
    std::string all;
    for (const std::string& p : problems) all += p + "\n";
    ASSERT_EQ(fragments.size(), problems.size()) << all;
    for (std::size_t i = 0; i < problems.size(); ++i)
      EXPECT_NE(std::string::npos, problems[i].find(fragments[i])) << problems[i];
  }
};

}  // namespace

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

TEST_F(Services, GetTableValueGivesACopyOfTheCellsValue) {
  host().setLong("user.prefs_odbc.datasources.MyDSN.maxConnections", 3);
  HostString path = makeHostString("user.prefs_odbc.datasources.MyDSN.maxConnections");
  HostValue v;
  ASSERT_TRUE(h->getTableValue(root, &path, &v));
  EXPECT_EQ(v.typeCode, kTypeLong);
  EXPECT_EQ(v.contents, 3u);
  h->disposeValue(root, &v);
}

TEST_F(Services, GetTableValueOfAMissingCellAnswersFalseAndAnEmptyValue) {
  HostString missing = makeHostString("user.nothing.here");
  HostValue v{1, 2};
  EXPECT_FALSE(h->getTableValue(root, &missing, &v));
  EXPECT_EQ(v.typeCode, 0u);
  EXPECT_EQ(v.contents, 0u);
}

TEST_F(Services, TablesCountAndNameTheirItemsInTheOrderMade) {
  host().setLong("user.prefs_odbc.datasources.MyDSN.maxConnections", 3);
  host().setText("user.webBrowser.name", "x");
  std::uint32_t count = 0;
  HostString user = makeHostString("user");
  EXPECT_TRUE(h->countTableItems(root, &user, &count));
  EXPECT_EQ(count, 2u);
  HostString name;
  EXPECT_TRUE(h->getTableItemName(root, &user, 2, &name));
  EXPECT_EQ(extension::hostStringView(name), "webBrowser");
  HostString ds = makeHostString("user.prefs_odbc.datasources");
  EXPECT_TRUE(h->getTableItemName(root, &ds, 1, &name));
  EXPECT_EQ(extension::hostStringView(name), "MyDSN");
}

TEST_F(Services, SetTableValueStoresACopyInTablesMadeOnTheWay) {
  HostValue t = host().text("hello");
  HostString cellPath = makeHostString("a.b.c");
  ASSERT_TRUE(h->setTableValue(root, &cellPath, &t));
  host().dispose(t);  // the database keeps a copy
  ASSERT_TRUE(host().cell("a.b.c").has_value());
  EXPECT_EQ(host().bytesOf(host().cell("a.b.c")->contents), "hello");
  EXPECT_EQ(host().tableItems("a"), (std::vector<std::string>{"b"}));
}

TEST_F(Services, AFailedSetTableValueLeavesTheCellAsItWas) {
  host().setText("a.b.c", "hello");
  host().faults().failSetTableValue = true;
  HostString cellPath = makeHostString("a.b.c");
  HostValue n = host().longValue(1);
  EXPECT_FALSE(h->setTableValue(root, &cellPath, &n));
  EXPECT_EQ(host().cell("a.b.c")->typeCode, kTypeText);
}

TEST_F(Services, RemovingATableRemovesItsCells) {
  host().setText("a.b.c", "hello");
  host().removeCell("a");
  EXPECT_FALSE(host().cell("a.b.c").has_value());
  EXPECT_EQ(host().liveHandles(), 0u);
}

TEST_F(Services, WithoutACurrentRootGetCurrentRootAnswersZero) {
  host().faults().noCurrentRoot = true;
  EXPECT_EQ(h->getCurrentRoot(), 0u);
}

TEST_F(Services, ARootOtherThanTheCurrentOneIsAProblem) {
  std::uint32_t count = 0;
  HostString user = makeHostString("user");
  h->countTableItems(0, &user, &count);
  expectProblems({"countTableItems: root 0 is not the database root"});
}

TEST_F(Services, SystemTaskYieldsAndAnswersTrue) {
  HostValue v;
  ASSERT_TRUE(eval("sys.systemTask()", &v));
  EXPECT_EQ(v.typeCode, kTypeText);
  EXPECT_EQ(bytes(v.contents), "true");
  h->disposeValue(root, &v);
  EXPECT_EQ(host().yieldCount(), 1u);
  EXPECT_EQ(host().liveHandles(), 0u);
}

TEST_F(Services, AnUnknownStatementFailsWithAnErrorTextAndIsLogged) {
  HostValue v{1, 1};
  EXPECT_FALSE(eval("print(1)", &v));
  EXPECT_EQ(v.typeCode, 0u);
  EXPECT_EQ(v.contents, 0u);
  EXPECT_FALSE(errorString().empty());
  EXPECT_EQ(host().evaluated(), (std::vector<std::string>{"print(1)"}));
  EXPECT_EQ(host().liveHandles(), 0u);
}

// The log keeps the latest texts in order and counts them all, so a caller
// yielding for 30 seconds does not grow the host.
TEST_F(Services, TheScriptLogKeepsTheLatestTexts) {
  const int n = 5000;
  for (int i = 0; i < n; ++i) {
    const std::string text = "t" + std::to_string(i);
    HostValue v;
    eval(text, &v);
  }
  const std::vector<std::string> log = host().evaluated();
  ASSERT_EQ(log.size(), 4096u);
  EXPECT_EQ(log.front(), "t" + std::to_string(n - 4096));
  EXPECT_EQ(log.back(), "t" + std::to_string(n - 1));
  EXPECT_EQ(host().evaluatedCount(), static_cast<std::uint64_t>(n));
  host().clearEvaluated();
  EXPECT_TRUE(host().evaluated().empty());
  EXPECT_EQ(host().evaluatedCount(), 0u);
}

TEST_F(Services, ASemaphoreHeldByOneThreadMakesAnotherWaitOrTimeOut) {
  HostValue v;
  ASSERT_TRUE(eval("semaphores.lock(\"odbcConn\",1800)", &v));
  h->disposeValue(root, &v);
  std::atomic<int> state{0};
  std::string otherError;
  std::thread other([&] {
    HostValue w;
    // 6 ticks = 100 ms: times out while this thread holds the lock.
    if (!eval("semaphores.lock(\"odbcConn\",6)", &w)) {
      otherError = errorString();
      state = 1;
    }
    // Then waits until the lock is given up.
    if (eval("semaphores.lock(\"odbcConn\",1800)", &w)) {
      h->disposeValue(root, &w);
      state = 2;
      eval("semaphores.unlock(\"odbcConn\")", &w);
      h->disposeValue(root, &w);
    }
  });
  // Its 100 ms time-out has passed long before this bound (no timing is
  // asserted); the lock is given up in any case, so that the thread ends.
  vessory::pollUntil([&] { return state.load() != 0; }, std::chrono::seconds(30),
                     std::chrono::milliseconds(1));
  EXPECT_EQ(state.load(), 1) << "the other thread's short lock did not time out";
  EXPECT_FALSE(otherError.empty());
  ASSERT_TRUE(eval("semaphores.unlock(\"odbcConn\")", &v));
  h->disposeValue(root, &v);
  other.join();
  EXPECT_EQ(state.load(), 2);
  // Unlocking what is not locked fails.
  EXPECT_FALSE(eval("semaphores.unlock(\"odbcConn\")", &v));
}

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

TEST_F(Services, TableItemsListTheirNamesAndCellsKeepTheirHandles) {
  host().setLong("t.a", 1);
  host().setText("t.sub.b", "x");
  EXPECT_EQ(host().tableItems("t"), (std::vector<std::string>{"a", "sub"}));
  EXPECT_EQ(host().tableItems(""), (std::vector<std::string>{"t"}));
  EXPECT_TRUE(host().tableItems("t.a").empty());
  // A handle that belongs to a cell is not the test's to dispose.
  const HostValue cell = *host().cell("t.sub.b");
  host().dispose(cell);
  expectProblems({"Host::dispose on handle #" + std::to_string(cell.contents) +
                  " that belongs to a list or a database cell"});
  EXPECT_EQ(host().bytesOf(host().cell("t.sub.b")->contents), "x");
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
