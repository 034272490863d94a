// Connecting through the fault-injecting layer: the validation of idle
// entries, the login time-out, a failed connect, the data source list and
// the cleaner's reopening.
#include <windows.h>

#include <optional>
#include <string>

#include "fault_fixture.h"

namespace sablewick_test {
namespace {

// An idle entry proves itself by a round trip ("select 1") only when it was
// given back longer ago than the window; a dead one is closed and the
// statement goes to a new connection, having been sent nowhere. Connect
// always asks for the round trip.
TEST_F(FaultTest, IdleEntriesAreValidatedPastTheWindowOnly) {
  // The counts below run on through the whole test, because the layer is reset only in SetUp.
  // Adding a statement in between shifts each later expected count and each number given to
  // failAt.
  twoColumns();
  layer().addRow({"1", "a"});
  const std::string rows = R"([["1", "a"]])";
  EXPECT_EQ(rows, query());
  EXPECT_EQ(rows, query());
  EXPECT_EQ(2, layer().calls("SQLExecDirect")) << "a hot entry: no round trip";
  idle->advance(kBeyondValidationWindow);
  EXPECT_EQ(rows, query());
  EXPECT_EQ(4, layer().calls("SQLExecDirect")) << "the round trip, then the statement";
  idle->advance(kBeyondValidationWindow);
  // Execution 5 is the round trip that fails. The statement then runs as number 6 on the new
  // connection, which gets no round trip of its own; that is why Connect's comes out as number 7.
  layer().failAt("SQLExecDirect", 5, SQL_ERROR, "08S01", "dead while idle");
  EXPECT_EQ(rows, query());
  EXPECT_EQ(2, layer().calls("SQLConnect")) << "the dead entry was replaced";
  EXPECT_EQ(0, layer().calls("SQLError")) << "a failed round trip is no failure of the call";
  EXPECT_EQ(1, openEntries());
  vessory::CallOutcome c = callText("Connect", {"FakeSource", "", ""});
  EXPECT_EQ("true", vessory::resultText(c));
  vessory::disposeResult(c);
  EXPECT_EQ(7, layer().calls("SQLExecDirect")) << "Connect's round trip, within the window too";
  // Both the round trip and the connect that should replace the dead entry fail. The caller then
  // gets the connect's error rather than the round trip's, and the entry is not kept.
  layer().failAt("SQLExecDirect", 8, SQL_ERROR, "08S01", "dead");
  layer().failAt("SQLConnect", 3, SQL_ERROR, "08001", "server down");
  c = callText("Connect", {"FakeSource", "", ""});
  EXPECT_EQ("{error} STATE=08001, CODE=42, MSG=server down\n", vessory::resultText(c));
  vessory::disposeResult(c);
  EXPECT_EQ(0, openEntries());
}

TEST_F(FaultTest, LoginTimeOutIsTheDataSourcesSettingOrTheDefault) {
  // Loading the layer insists only on its reset export, so this one has to be checked before it is
  // called.
  ASSERT_NE(nullptr, layer().loginTimeout);
  const std::string path = "user.prefs_odbc.datasources.FakeSource.loginTimeout";
  struct Case {
    const char* what;
    std::optional<HostValue> cell;
    long want;
  };
  // Values from 1 to 15 are taken as they are and larger ones become 15, so 30 gives 15. Zero, a
  // negative number, a missing cell or a cell of another type falls back to 5.
  const Case cases[] = {
      {"no cell", std::nullopt, 5},
      {"2 seconds", host().longValue(2), 2},
      {"15 seconds, the most", host().longValue(15), 15},
      {"30 seconds are cut to the most", host().longValue(30), 15},
      {"the largest long", host().longValue(2147483647), 15},
      {"0 would wait for ever", host().longValue(0), 5},
      {"a negative long", host().longValue(-5), 5},
      {"a text", host().text("9"), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An entry left by the case before would be reused after a round trip, and no new connect
    // would show the time-out under test.
    callText("DisconnectAll", {});
    layer().reset();
    // Without the removal, a case with no cell of its own would run with the value of the case
    // before it.
    host().removeCell(path);
    if (c.cell) host().setCell(path, *c.cell);
    vessory::CallOutcome o = callText("Connect", {"FakeSource", "", ""});
    EXPECT_EQ("true", vessory::resultText(o));
    vessory::disposeResult(o);
    EXPECT_EQ(c.want, layer().loginTimeout());
  }
}

// The error text alone would not show a leak, so the pool and the layer's environments are counted
// as well; TearDown adds connections and statements.
TEST_F(FaultTest, FailedConnectLeavesNoHandleAndNoEntry) {
  layer().failAt("SQLConnect", 1, SQL_ERROR, "08001", "server down");
  EXPECT_EQ(R"(["{error} STATE=08001, CODE=42, MSG=server down\n"])", query());
  EXPECT_EQ(0, openEntries());
  EXPECT_EQ(0, layer().live(0));
}

TEST_F(FaultTest, DSExistsEndsOnNoDataAndOnAFailingNext) {
  struct Case {
    const char* what;
    const char* names;
    int failNth;
    const char* want;
  };
  // An empty list is an error, not "false": the first request already finds no data. With One,Two
  // the end comes after names were read, so the answer is "false". In the last case request 1
  // gives One and request 2 fails, and that failure is reported instead of "false".
  const Case cases[] = {
      {"no data source at all", "", 0, "{error} SQLERROR () couldn't find text, RC=100"},
      {"found second", "One,FakeSource", 0, "true"},
      {"not found", "One,Two", 0, "false"},
      {"next fails", "One,Two", 2, "{error} STATE=S1000, CODE=42, MSG=list broken\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    layer().reset();
    layer().dataSources(c.names);
    if (c.failNth) layer().failAt("SQLDataSources", c.failNth, SQL_ERROR, "S1000", "list broken");
    vessory::CallOutcome o = callText("DSExists", {"FakeSource"});
    EXPECT_EQ(c.want, vessory::resultText(o));
    vessory::disposeResult(o);
  }
  // The reset in the loop clears the counter, so this sees the last case only; the failing case
  // has to stay last.
  EXPECT_EQ(2, layer().calls("SQLDataSources")) << "the failing request is not repeated";
}

TEST_F(FaultTest, CleanerReturnsFalseWhenReopeningFails) {
  const std::string p = "user.prefs_odbc.datasources.FakeSource";
  host().setLong(p + ".minConnections", 0);
  host().setLong(p + ".timeout", 1000);
  host().setLong(p + ".recycleTime", 0);
  vessory::CallOutcome c = callText("Connect", {"FakeSource", "", ""});
  vessory::disposeResult(c);
  // The calendar is moved on only once the connection exists, so that the cleaner finds an entry
  // old enough to reopen.
  FrozenCalendar calendar(library().module());
  ASSERT_TRUE(calendar);
  calendar.advance(2);
  // Connect made the first SQLConnect, so the second is the cleaner's attempt to reopen.
  layer().failAt("SQLConnect", 2, SQL_ERROR, "08001", "server down");
  vessory::CallOutcome o = library().call("ConnectionCleaner", {});
  EXPECT_CLEAN(o);
  EXPECT_FALSE(o.ok());
  EXPECT_EQ(0u, o.resultValue);
  EXPECT_EQ(0, openEntries()) << "the old connection is closed, the reserved entry emptied";
  // This is the third SQLConnect, which is not set to fail. It succeeds only if the cleaner's
  // failure left no half-open entry in the way.
  vessory::CallOutcome again = callText("Connect", {"FakeSource", "", ""});
  EXPECT_EQ("true", vessory::resultText(again)) << "the table is usable afterwards";
  vessory::disposeResult(again);
}

}  // namespace
}  // namespace sablewick_test
