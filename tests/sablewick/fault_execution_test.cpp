// A statement's execution and the end of its call through the
// fault-injecting layer: calls still executing, diagnostic records, the
// commit, autocommit switched off and on, and later result sets.
#include <string>

#include "fault_fixture.h"

namespace sablewick_test {
namespace {

TEST_F(FaultTest, StillExecutingCallsAreRepeatedAfterAYield) {
  twoColumns();
  layer().addRow({"1", "a"});
  for (int n = 1; n <= 3; ++n) layer().failAt("SQLExecDirect", n, SQL_STILL_EXECUTING);
  layer().failAt("SQLNumResultCols", 1, SQL_STILL_EXECUTING);
  layer().failAt("SQLFetch", 1, SQL_STILL_EXECUTING);
  EXPECT_EQ(R"([["1", "a"]])", query());
  EXPECT_EQ(4, layer().calls("SQLExecDirect"));
  EXPECT_EQ(5u, host().yieldCount()) << "one yield before each repetition";
  EXPECT_EQ(0, layer().calls("SQLError"));
}

TEST_F(FaultTest, OnlyTheFirstDiagnosticRecordIsRead) {
  layer().fail("SQLExecDirect", 1, SQL_ERROR, "42S02", "no table", "08S01", "and no link");
  EXPECT_EQ(R"(["{error} STATE=42S02, CODE=42, MSG=no table\n"])", query());
  EXPECT_EQ(1, layer().calls("SQLError"));
  EXPECT_EQ(1, layer().calls("SQLExecDirect")) << "the second record's state decides nothing";
}

TEST_F(FaultTest, SuccessWithInfoAtExecutionDeliversAsUsual) {
  twoColumns();
  layer().addRow({"1", "a"});
  layer().failAt("SQLExecDirect", 1, SQL_SUCCESS_WITH_INFO, "01000", "server notice");
  EXPECT_EQ(R"([["1", "a"]])", query());
  EXPECT_EQ(0, layer().calls("SQLError"));
}

// A commit that fails leaves the connection's transaction unknown: the text
// says the work may not be stored, and the entry is closed, never given back.
TEST_F(FaultTest, CommitFailureFollowsTheRowMessageAndClosesTheEntry) {
  layer().rowCount(2);
  layer().failAt("SQLTransact", 1, SQL_ERROR, "S1000", "commit refused");
  EXPECT_EQ(
      R"(["2 rows affected.{error} STATE=S1000, CODE=42, MSG=commit refused\n{error} The commit at the end of the call failed: the work of the statement may not be stored, and the connection was closed."])",
      query());
  EXPECT_EQ(0, layer().live(1));
  EXPECT_EQ(0, openEntries());
}

// Rows leave a transaction open as well (a snapshot, a "begin" before
// them): the call commits once its rows are read, and a failed commit
// closes the entry after the rows.
TEST_F(FaultTest, ACallWithRowsEndsWithACommit) {
  twoColumns();
  layer().addRow({"1", "a"});
  EXPECT_EQ(R"([["1", "a"]])", query());
  EXPECT_EQ(1, layer().calls("SQLTransact"));
  EXPECT_EQ(1, openEntries());
  layer().failAt("SQLTransact", 2, SQL_ERROR, "40001", "serialization failure");
  EXPECT_EQ(
      R"([["1", "a"], "{error} STATE=40001, CODE=42, MSG=serialization failure\n{error} The commit at the end of the call failed: the work of the statement may not be stored, and the connection was closed."])",
      query());
  EXPECT_EQ(0, openEntries());
}

// Open work of a driver the library does not know is committed by
// switching autocommit off and on (then SQLTransact). A driver that cannot
// switch it off keeps its entry; one left in manual commit does not.
TEST_F(FaultTest, AnAutocommitSwitchThatFailsHalfWayClosesTheEntry) {
  struct Case {
    const char* what;
    int nth;  // of SQLSetConnectOption: 1 the login time-out, 2 off, 3 on
    bool kept;
  };
  const Case cases[] = {{"off refused", 2, true}, {"on refused", 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    callText("DisconnectAll", {});
    layer().reset();
    twoColumns();
    layer().addRow({"1", "a"});
    layer().failAt("SQLSetConnectOption", c.nth, SQL_ERROR, "HYC00", "not capable");
    const std::string answer = query();
    EXPECT_EQ(c.kept ? 1 : 0, openEntries()) << answer;
    EXPECT_EQ(c.kept, answer == R"([["1", "a"]])") << answer;
  }
}

// Results after the first are read to their end before the entry goes
// back: their rows are not delivered and the text says so; a later result
// that fails closes the entry.
TEST_F(FaultTest, LaterResultsAreDrainedToldOfAndTheirFailuresCloseTheEntry) {
  twoColumns();
  layer().addRow({"1", "a"});
  layer().failAt("SQLMoreResults", 1, SQL_SUCCESS);
  layer().failAt("SQLMoreResults", 2, SQL_SUCCESS);
  EXPECT_EQ(
      R"([["1", "a"], "{error} The statement gave 2 more result sets after the first; only the first was delivered."])",
      query());
  EXPECT_EQ(3, layer().calls("SQLMoreResults"));
  EXPECT_EQ(1, layer().calls("SQLTransact")) << "committed all the same";
  EXPECT_EQ(1, openEntries()) << "a drained connection is in step";
  layer().failAt("SQLMoreResults", 4, SQL_ERROR, "42000", "second statement refused");
  EXPECT_EQ(R"([["1", "a"], "{error} STATE=42000, CODE=42, MSG=second statement refused\n"])",
            query());
  EXPECT_EQ(0, openEntries());
  EXPECT_EQ(0, layer().live(1));
}

}  // namespace
}  // namespace sablewick_test
