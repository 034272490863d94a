// Connections the driver reports lost, met through the fault-injecting
// layer: closed and never given back, and a statement sent again only where
// the failing step could not have run it.
#include <windows.h>

#include <string>

#include "fault_fixture.h"

namespace sablewick_test {
namespace {

// The statement may have reached the server when its execution fails: a
// lost link is reported, the connection closed, and nothing sent again.
TEST_F(FaultTest, LostConnectionAtExecutionIsReportedAndNeverResent) {
  const char* lost[] = {"08S01", "01000", "08003", "57P01", "57P02", "57P03", "57P05"};
  for (const char* state : lost) {
    SCOPED_TRACE(state);
    callText("DisconnectAll", {});
    layer().reset();
    twoColumns();
    layer().addRow({"1", "a"});
    layer().failAt("SQLExecDirect", 1, SQL_ERROR, state, "link gone");
    EXPECT_EQ(std::string("[\"{error} STATE=") + state +
                  ", CODE=42, MSG=link gone\\n{error} The connection was lost after the statement "
                  "was sent: it may have run, and it was not sent again.\"]",
              query());
    EXPECT_EQ(1, layer().calls("SQLExecDirect"));
    EXPECT_EQ(1, layer().calls("SQLConnect"));
    EXPECT_EQ(0, layer().live(1)) << "the lost connection was closed";
  }
}

// A lost connection whose close blocks in the driver holds no caller: the
// close runs on a thread of its own, the call answers after a quarter second
// at most, and the entry, listed as abandoned and counted, is freed once the
// close returns, its handles freed once.
TEST_F(FaultTest, ASlowCloseOfALostConnectionHoldsNoCaller) {
  twoColumns();
  layer().addRow({"1", "a"});
  layer().failAt("SQLExecDirect", 1, SQL_ERROR, "08S01", "link gone");
  layer().disconnectDelay(1500);
  const ULONGLONG t0 = GetTickCount64();
  const std::string answer = query();
  const ULONGLONG waited = GetTickCount64() - t0;
  const std::string view = viewConnections();
  EXPECT_EQ(0u, answer.find(R"(["{error} STATE=08S01, CODE=42, MSG=link gone\n)")) << answer;
  // The close's own wait, with the margin of every bound.
  EXPECT_LE(waited, 250u + 1000u);
  EXPECT_NE(std::string::npos, view.find("1. FakeSource - abandoned ")) << view;
  // Freed by the first pass under the semaphore after the close returned.
  for (int i = 0; i < 100 && openEntries() != 0; ++i) Sleep(50);
  EXPECT_EQ(0, openEntries()) << viewConnections();
  EXPECT_EQ(1, layer().calls("SQLDisconnect"));
  EXPECT_EQ(1, layer().calls("SQLFreeConnect")) << "the handles were freed once";
  EXPECT_EQ(R"([["1", "a"]])", query()) << "a new connection serves the next call";
}

TEST_F(FaultTest, ThreeLinksLostBeforeSendingEndWithTheLastText) {
  for (int n = 1; n <= 3; ++n) layer().failAt("SQLAllocStmt", n, SQL_ERROR, "08S01", "gone");
  EXPECT_EQ(R"(["{error} STATE=08S01, CODE=42, MSG=gone\n"])", query());
  EXPECT_EQ(3, layer().calls("SQLConnect"));
  EXPECT_EQ(0, layer().calls("SQLExecDirect"));
  EXPECT_EQ(0, openEntries()) << "every lost connection was closed";
}

TEST_F(FaultTest, OtherFailuresAndLaterLossesAreNotRetried) {
  struct Case {
    const char* what;
    const char* function;
    int nth;
    const char* state;
    const char* want;
  };
  const Case cases[] = {
      {"syntax error at execution", "SQLExecDirect", 1, "42000",
       R"(["{error} STATE=42000, CODE=42, MSG=bad\n"])"},
      {"lost link while fetching", "SQLFetch", 3, "08S01",
       R"([["1", "a"], ["2", "b"], "{error} STATE=08S01, CODE=42, MSG=bad\n{error} The connection was lost after the statement was sent: it may have run, and it was not sent again."])"},
      {"describe fails", "SQLDescribeCol", 2, "S1000",
       R"(["{error} STATE=S1000, CODE=42, MSG=bad\n"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    layer().reset();
    twoColumns();
    layer().addRow({"1", "a"});
    layer().addRow({"2", "b"});
    layer().addRow({"3", "c"});
    layer().failAt(c.function, c.nth, SQL_ERROR, c.state, "bad");
    EXPECT_EQ(c.want, query());
    EXPECT_EQ(1, layer().calls("SQLExecDirect")) << "a statement the driver ran is never resent";
  }
}

TEST_F(FaultTest, LostConnectionsAreClosedAndRetriedOnlyWhereNothingRan) {
  // A connection is lost by its state or by the driver's word (dead); it is
  // then closed, never given back, and the statement is sent again only
  // when the failing step could not have run it.
  struct Case {
    const char* what;
    const char* function;
    int nth;
    const char* state;
    bool dead;
    bool retried;
    bool closed;
    const char* want;
  };
  const Case cases[] = {
      {"connect, link broke", "SQLConnect", 1, "08S01", false, true, false, R"([["1", "a"]])"},
      {"connect refused", "SQLConnect", 1, "08001", false, false, true,
       R"(["{error} STATE=08001, CODE=42, MSG=bad\n"])"},
      {"statement allocation, link gone", "SQLAllocStmt", 1, "08S01", false, true, false,
       R"([["1", "a"]])"},
      {"execution, dead by the driver's word", "SQLExecDirect", 1, "S1000", true, false, true,
       R"(["{error} STATE=S1000, CODE=42, MSG=bad\n{error} The connection was lost after the statement was sent: it may have run, and it was not sent again."])"},
      {"execution, not connected", "SQLExecDirect", 1, "08003", false, false, true,
       R"(["{error} STATE=08003, CODE=42, MSG=bad\n{error} The connection was lost after the statement was sent: it may have run, and it was not sent again."])"},
      {"execution, a plain error", "SQLExecDirect", 1, "42000", false, false, false,
       R"(["{error} STATE=42000, CODE=42, MSG=bad\n"])"},
      {"fetch, dead by the driver's word", "SQLFetch", 2, "S1000", true, false, true,
       R"([["1", "a"], "{error} STATE=S1000, CODE=42, MSG=bad\n{error} The connection was lost after the statement was sent: it may have run, and it was not sent again."])"},
      {"fetch, a plain error", "SQLFetch", 2, "S1000", false, false, false,
       R"([["1", "a"], "{error} STATE=S1000, CODE=42, MSG=bad\n"])"},
      {"reading a value, idle session ended", "SQLGetData", 1, "57P05", false, false, true,
       R"(["{error} STATE=57P05, CODE=42, MSG=bad\n{error} The connection was lost after the statement was sent: it may have run, and it was not sent again."])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    callText("DisconnectAll", {});
    layer().reset();
    layer().column("id", SQL_INTEGER, 10);
    layer().column("name", SQL_LONGVARCHAR, 0);
    layer().addRow({"1", "a"});
    layer().failAt(c.function, c.nth, SQL_ERROR, c.state, "bad");
    layer().dead(c.dead);
    EXPECT_EQ(c.want, query());
    EXPECT_EQ(c.retried ? 2 : 1, layer().calls("SQLConnect"));
    EXPECT_EQ(c.closed ? 0 : 1, layer().live(1)) << "a lost connection is never given back";
    EXPECT_EQ(c.closed ? 0 : 1, openEntries());
  }
  layer().reset();
  layer().rowCount(2);
  layer().failAt("SQLTransact", 1, SQL_ERROR, "08S01", "commit lost");
  EXPECT_EQ(
      R"(["2 rows affected.{error} STATE=08S01, CODE=42, MSG=commit lost\n{error} The commit at the end of the call failed: the work of the statement may not be stored, and the connection was closed."])",
      query());
  EXPECT_EQ(1, layer().calls("SQLExecDirect")) << "the update ran: never sent again";
  EXPECT_EQ(0, openEntries());
}

}  // namespace
}  // namespace sablewick_test
