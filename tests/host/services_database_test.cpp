// The services called directly: the database's cells and tables, and the
// root they are reached from.
#include <cstdint>
#include <string>
#include <vector>

#include "extension/routines.h"
#include "services_fixture.h"

using namespace vessory;
using extension::makeHostString;
using services_test::Services;

// Works on the database from two sides: host() sets up or inspects cells directly, while the calls
// under test go through the service table h with root and a dotted path in a HostString. Values
// come back through an out-parameter, with the result telling success or failure. Misuse is
// recorded as problem texts, which expectProblems takes and matches in order.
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
  // Starts with non-zero fields, so the zeros checked below show that the failed call cleared
  // them.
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
  // Item numbers start at 1: under "user", prefs_odbc was made first, so 2 gives webBrowser.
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
  // Only direct children are listed: c lies one table lower, in a.b.
  EXPECT_EQ(host().tableItems("a"), (std::vector<std::string>{"b"}));
}

TEST_F(Services, AFailedSetTableValueLeavesTheCellAsItWas) {
  host().setText("a.b.c", "hello");
  host().faults().failSetTableValue = true;
  HostString cellPath = makeHostString("a.b.c");
  // A long offered to a text cell, so the type code alone tells whether the cell was overwritten.
  HostValue n = host().longValue(1);
  EXPECT_FALSE(h->setTableValue(root, &cellPath, &n));
  EXPECT_EQ(host().cell("a.b.c")->typeCode, kTypeText);
}

TEST_F(Services, RemovingATableRemovesItsCells) {
  host().setText("a.b.c", "hello");
  host().removeCell("a");
  EXPECT_FALSE(host().cell("a.b.c").has_value());
  // The text's handle, two tables below "a", must be freed along with it.
  EXPECT_EQ(host().liveHandles(), 0u);
}

TEST_F(Services, WithoutACurrentRootGetCurrentRootAnswersZero) {
  // The fixture read root before this body runs, so the fault touches only the call below.
  host().faults().noCurrentRoot = true;
  EXPECT_EQ(h->getCurrentRoot(), 0u);
}

TEST_F(Services, ARootOtherThanTheCurrentOneIsAProblem) {
  std::uint32_t count = 0;
  HostString user = makeHostString("user");
  h->countTableItems(0, &user, &count);
  expectProblems({"countTableItems: root 0 is not the database root"});
}

TEST_F(Services, TableItemsListTheirNamesAndCellsKeepTheirHandles) {
  host().setLong("t.a", 1);
  host().setText("t.sub.b", "x");
  EXPECT_EQ(host().tableItems("t"), (std::vector<std::string>{"a", "sub"}));
  EXPECT_EQ(host().tableItems(""), (std::vector<std::string>{"t"}));
  // "t.a" is a cell holding a long, not a table, so it has no items.
  EXPECT_TRUE(host().tableItems("t.a").empty());
  // A handle that belongs to a cell is not the test's to dispose.
  const HostValue cell = *host().cell("t.sub.b");
  host().dispose(cell);
  expectProblems({"Host::dispose on handle #" + std::to_string(cell.contents) +
                  " that belongs to a list or a database cell"});
  // The refused dispose must leave the cell's handle alive with its bytes.
  EXPECT_EQ(host().bytesOf(host().cell("t.sub.b")->contents), "x");
}
