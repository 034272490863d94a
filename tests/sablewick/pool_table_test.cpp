// The connection table on SQLite: reuse, the keys entries are found by,
// Disconnect and DisconnectAll, refusals, the missing limit, the lock
// failure, the 30-second give-up and its text, and the fixed cost of a call.
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "pool_fixture.h"
#include "vessory/imports.h"

namespace sablewick_test {
namespace {

TEST_F(PoolTest, ConnectReusesOneEntryForTheSameLogin) {
  EXPECT_EQ("true", connect("SablewickTest", "ann"));
  EXPECT_EQ("true", connect("SablewickTest", "ann"));
  EXPECT_EQ(1, openEntries());
  vessory::CallOutcome o =
      callText("Execute", {"SablewickTest", "ann", "", "select 5", "lists", "", ""});
  EXPECT_EQ(R"([["5"]])", describeAndFree(o));
  EXPECT_EQ(1, openEntries()) << "the statement used the connection Connect opened";
  EXPECT_EQ("true", connect("SablewickTest", "bob"));
  EXPECT_EQ(2, openEntries()) << "another user never shares";
}

TEST_F(PoolTest, DataSourceNamesAreCaseSensitiveKeys) {
  setLimit("SABLEWICKTEST", 4);
  EXPECT_EQ("true", connect("SablewickTest", "ann"));
  const std::string other = connect("SABLEWICKTEST", "ann");
  // Whether the driver manager finds the data source under other letter
  // case is its business; the table never hands out the first entry for it.
  if (other == "true") {
    EXPECT_EQ(2, openEntries());
  } else {
    EXPECT_EQ(0u, other.find("{error} STATE=IM002")) << other;
    EXPECT_EQ(1, openEntries());
  }
}

TEST_F(PoolTest, DisconnectClosesIdleConnectionsOfOneDataSource) {
  EXPECT_EQ("false", disconnect("SablewickTest")) << "nothing open";
  connect("SablewickTest", "ann");
  connect("SablewickTest", "bob");
  EXPECT_EQ("true", disconnect("SablewickTest"));
  EXPECT_EQ(0, openEntries());
  EXPECT_EQ("false", disconnect("NeverConnected"));
  vessory::CallOutcome none = disconnectAll();
  EXPECT_EQ(0u, none.resultValue);
  EXPECT_EQ(4u, none.resultLength);
  connect("SablewickTest", "ann");
  connect("SablewickTest", "bob");
  connect("SablewickTest", "cid");
  vessory::CallOutcome three = disconnectAll();
  EXPECT_EQ(3u, three.resultValue);
  EXPECT_EQ(4u, three.resultLength);
  EXPECT_EQ(0, openEntries());
}

TEST_F(PoolTest, ConnectAndDSExistsRefuseAndReport) {
  struct Case {
    const char* what;
    std::string procedure;
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {"defined", "DSExists", {"SablewickTest"}, "true"},
      {"other letter case", "DSExists", {"sablewicktest"}, "false"},
      {"undefined", "DSExists", {"NoSuchSource"}, "false"},
      {"name of 52",
       "DSExists",
       {std::string(52, 'n')},
       "{error} The data source name is longer than 51 characters."},
      {"password of 52",
       "Connect",
       {"SablewickTest", "ann", std::string(52, 'p')},
       "{error} The password is longer than 51 characters."},
      {"undefined source",
       "Connect",
       {"NoSuchSource", "ann", ""},
       "{error} STATE=IM002, CODE=0, MSG=[unixODBC][Driver Manager]Data source name not found "
       "and no default driver specified\n"},
  };
  setLimit("NoSuchSource", 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vessory::CallOutcome o = callText(c.procedure, c.args);
    EXPECT_EQ(c.want, vessory::resultText(o));
    vessory::disposeResult(o);
  }
  EXPECT_EQ(0, openEntries());
}

TEST_F(PoolTest, MissingLimitIsReportedAtOnce) {
  host().removeCell("user.prefs_odbc.datasources.SablewickTest.maxConnections");
  EXPECT_EQ(
      "{error} No connection limit is set for the data source SablewickTest "
      "(user.prefs_odbc.datasources.SablewickTest.maxConnections).",
      connect("SablewickTest", "ann"));
  EXPECT_EQ(0u, host().yieldCount()) << "no waiting for a limit that is not there";
}

TEST_F(PoolTest, LockFailureIsTheOnlyItem) {
  host().faults().failEverySemaphoreLock = true;
  vessory::CallOutcome o = execute(sqliteBackend(), "select 1");
  EXPECT_EQ(std::string("[\"") + kLockFailure + "\"]", describeAndFree(o));
  EXPECT_EQ(kLockFailure, connect("SablewickTest", "ann"));
  EXPECT_EQ("false", disconnect("SablewickTest"));
  host().faults().failEverySemaphoreLock = false;
  EXPECT_EQ(0, openEntries());
}

// The library's wait clock, replaced: each reading is one second later
// than the one before, so thirty seconds of waiting pass in thirty passes.
std::atomic<ULONGLONG> fakeTicks{0};
std::atomic<int> tickReads{0};
ULONGLONG WINAPI oneSecondPerReading() {
  ++tickReads;
  return fakeTicks += 1000;
}

TEST_F(PoolTest, FullTableMakesTheCallerWaitThirtySecondsThenGiveUpWithAnErrorText) {
  setLimit("SablewickTest", 20);
  for (int i = 0; i < 16; ++i)
    ASSERT_EQ("true", connect("SablewickTest", "user" + std::to_string(i)));
  host().clearEvaluated();
  const std::uint32_t yields = host().yieldCount();
  vessory::ImportReplacement clock(library().module(), "kernel32.dll", "GetTickCount64",
                                   reinterpret_cast<void*>(&oneSecondPerReading));
  ASSERT_TRUE(clock) << "sablewick.dll reads its wait clock with GetTickCount64";
  tickReads = 0;
  vessory::CallOutcome o =
      callText("Execute", {"SablewickTest", "newcomer", "", "select 1", "lists", "", ""});
  EXPECT_EQ(
      "[\"{error} No connection to the data source SablewickTest became free within 30 "
      "seconds.\"]",
      describeAndFree(o))
      << "the wait is told apart from \"no rows\"";
  // One reading after each pass: the first starts the wait, and the pass
  // after which 30 seconds have passed ends it.
  EXPECT_EQ(31, tickReads.load());
  EXPECT_EQ(31u, host().yieldCount() - yields) << "every pass yields to the host";
  for (const std::string& s : host().evaluated()) {
    if (s == "sys.systemTask()") continue;
    EXPECT_TRUE(s == "semaphores.lock(\"odbcConn\",1800)" || s == "semaphores.unlock(\"odbcConn\")")
        << s;
  }
  EXPECT_EQ(16, openEntries());
}

// The fixed cost of a call: a caller that finds an idle connection reads no
// wait clock and the calendar once, for the entry's last use.
TEST_F(PoolTest, ACallerServedAtOnceReadsTheClockOnce) {
  ASSERT_EQ("[[\"1\"]]", describeAndFree(execute(sqliteBackend(), "select 1")));
  vessory::ImportReplacement clock(library().module(), "kernel32.dll", "GetTickCount64",
                                   reinterpret_cast<void*>(&oneSecondPerReading));
  FrozenCalendar calendar(library().module());  // not moved on: only counted
  ASSERT_TRUE(calendar);
  tickReads = 0;
  EXPECT_EQ("[[\"1\"]]", describeAndFree(execute(sqliteBackend(), "select 1")));
  EXPECT_EQ(0, tickReads.load());
  EXPECT_EQ(1, calendar.reads());
}

}  // namespace
}  // namespace sablewick_test
