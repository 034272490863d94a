// Cases that real drivers produce only by accident, met by the real
// sablewick.dll through the fault-injecting ODBC layer that stands in for
// odbc32.dll in this program's folder. Every case ends with no ODBC handle
// of the layer left alive.
#include <windows.h>

#include <sql.h>
#include <sqlext.h>

#include <optional>
#include <string>
#include <vector>

#include "faultodbc/fake_odbc.h"
#include "owners/kernel.h"
#include "support.h"

namespace sablewick_test {
namespace {

// Drives sablewick.dll over a scripted ODBC driver and checks what the library answers, which
// driver calls it makes and which handles and pool entries remain. Layer holds the control
// functions exported by that driver; a case uses them to script columns, rows and failures, calls
// the library through query(), insert() or callText(), then reads the counters. The script and the
// counters are shared by the whole program, so the fixture resets them before each test, and loops
// reset them again between cases. Failure numbers count calls since the last reset, repeated and
// refused ones included.
struct Layer {
  FakeReset reset = nullptr;
  FakeColumn column = nullptr;
  FakeRow row = nullptr;
  FakeRowCount rowCount = nullptr;
  FakeNoTotal noTotal = nullptr;
  FakeFail fail = nullptr;
  FakeDataSources dataSources = nullptr;
  FakeLive live = nullptr;
  FakeCalls calls = nullptr;
  FakePutData putData = nullptr;
  FakeParamLength paramLength = nullptr;
  FakeDead dead = nullptr;
  FakeLoginTimeout loginTimeout = nullptr;
  FakeDisconnectDelay disconnectDelay = nullptr;

  // GetModuleHandleA finds only modules that are already loaded, so library() has to come first.
  // It also takes no reference of its own: the pointers looked up here hold only while the module
  // stays loaded.
  bool load() {
    library();  // sablewick.dll pulls in this folder's odbc32.dll
    HMODULE m = GetModuleHandleA("odbc32.dll");
    if (!m) return false;
    owners::lookUpExport(m, "fakeReset", reset);
    owners::lookUpExport(m, "fakeColumn", column);
    owners::lookUpExport(m, "fakeRow", row);
    owners::lookUpExport(m, "fakeRowCount", rowCount);
    owners::lookUpExport(m, "fakeNoTotal", noTotal);
    owners::lookUpExport(m, "fakeFail", fail);
    owners::lookUpExport(m, "fakeDataSources", dataSources);
    owners::lookUpExport(m, "fakeLive", live);
    owners::lookUpExport(m, "fakeCalls", calls);
    owners::lookUpExport(m, "fakePutData", putData);
    owners::lookUpExport(m, "fakeParamLength", paramLength);
    owners::lookUpExport(m, "fakeDead", dead);
    owners::lookUpExport(m, "fakeLoginTimeout", loginTimeout);
    owners::lookUpExport(m, "fakeDisconnectDelay", disconnectDelay);
    // Only fakeReset decides the answer, as the sign that the module found is the scripted driver.
    // The test of the login time-out checks the pointer it needs for itself.
    return reset != nullptr;
  }
  // Hands one row to the driver as parallel arrays of pointers and lengths. A length of -1 marks a
  // NULL, and explicit lengths let a value contain zero bytes. The flags may be fewer than the
  // values: a value without a flag is not NULL, so {"1", "a"} alone gives the lengths 1 and 1,
  // while {""} with {true} gives -1.
  void addRow(const std::vector<std::string>& values, const std::vector<bool>& nulls = {}) {
    // The pointers refer to the caller's strings, and both arrays end with this function.
    std::vector<const char*> p;
    std::vector<int> n;
    for (std::size_t i = 0; i < values.size(); ++i) {
      p.push_back(values[i].data());
      n.push_back(i < nulls.size() && nulls[i] ? -1 : static_cast<int>(values[i].size()));
    }
    row(static_cast<int>(values.size()), p.data(), n.data());
  }
  // Scripts a failure with a single diagnostic record. The number is the running count of calls to
  // that function since the last reset, across statements and connections, and several failures
  // can be scripted side by side. State and message stay null for codes that come without a
  // diagnostic, such as SQL_STILL_EXECUTING.
  void failAt(const char* fn, int nth, int rc, const char* state = nullptr,
              const char* message = nullptr) {
    fail(fn, nth, rc, state, message, nullptr, nullptr);
  }
};

Layer& layer() {
  static Layer l;
  // The static makes the look-up run once per program. A failed load is not tried again; it shows
  // as a null reset pointer, which SetUp checks.
  static const bool loaded = l.load();
  (void)loaded;
  return l;
}

// The source name is also written out as "FakeSource" in direct calls, preference paths and
// expected texts below, so a change here has to be made there too.
const Backend& fake() {
  static const Backend b{"Fake", "FakeSource", false};
  return b;
}

// Gives each test a freshly reset driver and an idle clock it can move, and checks at the end that
// no handle is left.
class FaultTest : public SablewickTest {
 protected:
  void SetUp() override {
    SablewickTest::SetUp();
    // A fatal failure in SetUp skips the test body but not TearDown, which is why TearDown looks
    // at its pointer before using it.
    ASSERT_NE(nullptr, layer().reset)
        << "the fault-injecting odbc32.dll is not loaded (run with WINEDLLOVERRIDES=odbc32=n,b)";
    layer().reset();
    setLimit(fake().dataSource, 4);
    // Entries stay within the validation window unless a case moves it on:
    // no round trip comes between the calls a case counts.
    idle.emplace(library().module());
    ASSERT_TRUE(*idle) << "sablewick.dll reads its idle clock with GetTickCount";
  }
  // Many tests leave an entry in the pool on purpose. The base class's TearDown therefore has to
  // run before the handles are counted, or those entries would show up as leaks.
  void TearDown() override {
    SablewickTest::TearDown();
    if (!layer().live) return;
    EXPECT_EQ(0, layer().live(0)) << "environments left";
    EXPECT_EQ(0, layer().live(1)) << "connections left";
    EXPECT_EQ(0, layer().live(2)) << "statements left";
    idle.reset();
  }
  // Optional because the clock can be built only once the library's module is loaded, which SetUp
  // sees to.
  std::optional<IdleClock> idle;
  void twoColumns() {
    layer().column("id", SQL_INTEGER, 10);
    layer().column("name", SQL_VARCHAR, 20);
  }
  // Runs one statement and returns its result as text, releasing the result. The statement's
  // wording does not matter to the driver, which answers with the scripted columns and rows, or
  // with the scripted row count when there are no columns. A line break inside a message appears
  // in this text as a backslash and an n, unlike in the answers read with resultText.
  std::string query(const std::string& form = "lists", const std::string& cs = "",
                    const std::string& rs = "") {
    return describeAndFree(execute(fake(), "select scripted", form, cs, rs));
  }
};

TEST_F(FaultTest, StillExecutingCallsAreRepeatedAfterAYield) {
  twoColumns();
  layer().addRow({"1", "a"});
  // Repetitions advance the count, so the numbers 1 to 3 hold back the same statement three times
  // and the fourth call runs it.
  for (int n = 1; n <= 3; ++n) layer().failAt("SQLExecDirect", n, SQL_STILL_EXECUTING);
  layer().failAt("SQLNumResultCols", 1, SQL_STILL_EXECUTING);
  layer().failAt("SQLFetch", 1, SQL_STILL_EXECUTING);
  EXPECT_EQ(R"([["1", "a"]])", query());
  EXPECT_EQ(4, layer().calls("SQLExecDirect"));
  // Three repetitions of SQLExecDirect, one of SQLNumResultCols and one of SQLFetch make five.
  EXPECT_EQ(5u, host().yieldCount()) << "one yield before each repetition";
  EXPECT_EQ(0, layer().calls("SQLError"));
}

// The statement may have reached the server when its execution fails: a
// lost link is reported, the connection closed, and nothing sent again.
TEST_F(FaultTest, LostConnectionAtExecutionIsReportedAndNeverResent) {
  // The return code matters as well as the state: 01000 counts as a loss here because the call
  // failed, whereas the same state with SQL_SUCCESS_WITH_INFO, tested further down, delivers the
  // rows as usual.
  const char* lost[] = {"08S01", "01000", "08003", "57P01", "57P02", "57P03", "57P05"};
  for (const char* state : lost) {
    SCOPED_TRACE(state);
    // Emptying the pool makes each state start with a connection of its own, which the expected
    // single SQLConnect relies on. It comes before the reset so that its driver calls are not
    // counted.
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
    // The argument selects the kind of handle: 0 for environments, 1 for connections, 2 for
    // statements.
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
  // The delay has to exceed the bound checked below. At 1500 ms against 250 + 1000 = 1250 ms, a
  // call that waited for the close to finish would miss the bound.
  layer().disconnectDelay(1500);
  const ULONGLONG t0 = GetTickCount64();
  const std::string answer = query();
  const ULONGLONG waited = GetTickCount64() - t0;
  // Has to be read straight after the answer, while the driver is still inside the delayed close;
  // later the entry is gone from the list.
  const std::string view = viewConnections();
  EXPECT_EQ(0u, answer.find(R"(["{error} STATE=08S01, CODE=42, MSG=link gone\n)")) << answer;
  // The close's own wait, with the margin of every bound.
  EXPECT_LE(waited, 250u + 1000u);
  EXPECT_NE(std::string::npos, view.find("1. FakeSource - abandoned ")) << view;
  // Freed by the first pass under the semaphore after the close returned.
  for (int i = 0; i < 100 && openEntries() != 0; ++i) Sleep(50);
  // The loop above polls up to 100 times at 50 ms, so the entry has about five seconds to go, well
  // beyond the delay of 1.5 seconds.
  EXPECT_EQ(0, openEntries()) << viewConnections();
  EXPECT_EQ(1, layer().calls("SQLDisconnect"));
  EXPECT_EQ(1, layer().calls("SQLFreeConnect")) << "the handles were freed once";
  EXPECT_EQ(R"([["1", "a"]])", query()) << "a new connection serves the next call";
}

TEST_F(FaultTest, ThreeLinksLostBeforeSendingEndWithTheLastText) {
  // Each attempt opens a new connection and asks for one statement handle, so the three numbers
  // hit three successive attempts. A fourth attempt would succeed, and the expected error shows
  // that none is made.
  for (int n = 1; n <= 3; ++n) layer().failAt("SQLAllocStmt", n, SQL_ERROR, "08S01", "gone");
  EXPECT_EQ(R"(["{error} STATE=08S01, CODE=42, MSG=gone\n"])", query());
  EXPECT_EQ(3, layer().calls("SQLConnect"));
  EXPECT_EQ(0, layer().calls("SQLExecDirect"));
  EXPECT_EQ(0, openEntries()) << "every lost connection was closed";
}

// An idle entry proves itself by a round trip ("select 1") only when it was
// given back longer ago than the window; a dead one is closed and the
// statement goes to a new connection, having been sent nowhere. Connect
// always asks for the round trip.
TEST_F(FaultTest, IdleEntriesAreValidatedPastTheWindowOnly) {
  twoColumns();
  layer().addRow({"1", "a"});
  const std::string rows = R"([["1", "a"]])";
  EXPECT_EQ(rows, query());
  EXPECT_EQ(rows, query());
  // One SQLExecDirect for each query so far. The counter runs on through the whole test, and the
  // failure numbers below depend on it.
  EXPECT_EQ(2, layer().calls("SQLExecDirect")) << "a hot entry: no round trip";
  idle->advance(kBeyondValidationWindow);
  EXPECT_EQ(rows, query());
  EXPECT_EQ(4, layer().calls("SQLExecDirect")) << "the round trip, then the statement";
  idle->advance(kBeyondValidationWindow);
  // Calls 3 and 4 were the round trip and the statement of the previous query, so number 5 is the
  // next round trip. The statement then goes out as call 6 on the second connection.
  layer().failAt("SQLExecDirect", 5, SQL_ERROR, "08S01", "dead while idle");
  EXPECT_EQ(rows, query());
  EXPECT_EQ(2, layer().calls("SQLConnect")) << "the dead entry was replaced";
  EXPECT_EQ(0, layer().calls("SQLError")) << "a failed round trip is no failure of the call";
  EXPECT_EQ(1, openEntries());
  vessory::CallOutcome c = callText("Connect", {"FakeSource", "", ""});
  EXPECT_EQ("true", vessory::resultText(c));
  vessory::disposeResult(c);
  EXPECT_EQ(7, layer().calls("SQLExecDirect")) << "Connect's round trip, within the window too";
  layer().failAt("SQLExecDirect", 8, SQL_ERROR, "08S01", "dead");
  // Connections 1 and 2 have been made, so this refuses the replacement that follows the failed
  // round trip, call 8. With neither the old entry nor a new one usable, Connect has to report the
  // refusal.
  layer().failAt("SQLConnect", 3, SQL_ERROR, "08001", "server down");
  c = callText("Connect", {"FakeSource", "", ""});
  EXPECT_EQ("{error} STATE=08001, CODE=42, MSG=server down\n", vessory::resultText(c));
  vessory::disposeResult(c);
  EXPECT_EQ(0, openEntries());
}

TEST_F(FaultTest, LoginTimeOutIsTheDataSourcesSettingOrTheDefault) {
  ASSERT_NE(nullptr, layer().loginTimeout);
  const std::string path = "user.prefs_odbc.datasources.FakeSource.loginTimeout";
  struct Case {
    const char* what;
    // An empty optional means that the preference is absent, which is a different case from a cell
    // holding 0.
    std::optional<HostValue> cell;
    long want;
  };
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
    // The time-out is set when a connection is opened. A pooled entry would satisfy Connect
    // without setting it again, so the pool has to be empty.
    callText("DisconnectAll", {});
    layer().reset();
    // Removing the cell first keeps the value of the previous case from reaching a case that has
    // none.
    host().removeCell(path);
    if (c.cell) host().setCell(path, *c.cell);
    vessory::CallOutcome o = callText("Connect", {"FakeSource", "", ""});
    EXPECT_EQ("true", vessory::resultText(o));
    vessory::disposeResult(o);
    // Values from 1 to 15 are meant to pass unchanged and larger ones to become 15; a missing
    // cell, a value below 1 or a text gives 5.
    EXPECT_EQ(c.want, layer().loginTimeout());
  }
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
  // The pool is not emptied between these cases, so an entry kept by one may serve the next; that
  // is why connections are not counted here. Failing the third fetch leaves two rows to deliver
  // ahead of the error, and failing the second describe hits the second column, before a row is
  // read.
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

// A host whose services without a result by contract leave 0 behind
// (newList, getListSize, addListItem), and whose addListItem may drop the
// k-th item it is given, as a host out of memory would: the library reads
// no answer of those services, and a row or value the list does not hold is
// found by the lists' sizes, so the call answers false, not a part result.
const HostServices* gStandIn = nullptr;
int gDropAt = 0;  // the k-th addListItem from now takes nothing (0: none)
HostBool HOSTAPI newListAnsweringZero(RootRef root, HostValue* list, std::uint32_t isRecord) {
  gStandIn->newList(root, list, isRecord);
  return 0;
}
HostBool HOSTAPI getListSizeAnsweringZero(RootRef root, const HostValue* list,
                                          std::uint32_t* count) {
  gStandIn->getListSize(root, list, count);
  return 0;
}
HostBool HOSTAPI addListItemDropping(RootRef root, HostValue* list, const HostString* name,
                                     const HostValue* item) {
  // The counter drops exactly one item. With 4, three items pass as it falls to 1, the fourth
  // takes it to 0 and is left out, and from then on the first test fails and items pass again.
  if (gDropAt > 0 && --gDropAt == 0) return 0;
  gStandIn->addListItem(root, list, name, item);
  return 0;
}

TEST_F(FaultTest, ResultlessServicesAreNotReadAndItemsTheHostDroppedFailTheCall) {
  twoColumns();
  layer().addRow({"1", "a"});
  layer().addRow({"2", "b"});
  layer().addRow({"3", "c"});
  gStandIn = services();
  // A copy, so that the replaced entries apply only to calls given this table and the host's own
  // services stay as they are.
  HostServices zero = *services();
  zero.newList = newListAnsweringZero;
  zero.getListSize = getListSizeAnsweringZero;
  zero.addListItem = addListItemDropping;
  struct Case {
    const char* what;
    const char* form;
    // Three items go in per row, so 4 is the first value of row two, 6 is row two itself (2 x 3)
    // and 9 is row three (3 x 3).
    int dropAt;  // lists form: a row's two values, then the row, three times
    const char* want;
  };
  const Case cases[] = {
      {"lists, nothing dropped", "lists", 0, R"([["1", "a"], ["2", "b"], ["3", "c"]])"},
      {"records, nothing dropped", "records", 0,
       R"([{id: "1", name: "a"}, {id: "2", name: "b"}, {id: "3", name: "c"}])"},
      {"a value of the second row", "lists", 4, nullptr},
      {"the second row", "lists", 6, nullptr},
      {"the last row", "lists", 9, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gDropAt = c.dropAt;
    DirectCall call({"FakeSource", "", "", "select scripted", c.form, "", ""});
    const bool ok = call.run("Execute", &zero);
    if (c.want) {
      // A failed ASSERT leaves the test at once and skips the clearing of gDropAt at the end, but
      // the cases that come through here have a count of 0.
      ASSERT_TRUE(ok) << call.block.errorText;
      EXPECT_EQ(c.want, host().describe(HostValue{kTypeList, call.block.resultValue}));
      // The list of a successful call belongs to the caller and is released here. A failed call
      // leaves 0 as its result, so the other branch has nothing to release.
      host().dispose(HostValue{kTypeList, call.block.resultValue});
    } else {
      EXPECT_FALSE(ok);
      EXPECT_STREQ("Error allocating return buffer", call.block.errorText);
      EXPECT_EQ(0u, call.block.resultValue);
    }
  }
  gDropAt = 0;
}

TEST_F(FaultTest, OnlyTheFirstDiagnosticRecordIsRead) {
  // Calls fail directly because failAt passes no second record. Had the second state, 08S01, been
  // heeded, the answer would carry the text about a lost connection as well.
  layer().fail("SQLExecDirect", 1, SQL_ERROR, "42S02", "no table", "08S01", "and no link");
  EXPECT_EQ(R"(["{error} STATE=42S02, CODE=42, MSG=no table\n"])", query());
  EXPECT_EQ(1, layer().calls("SQLError"));
  EXPECT_EQ(1, layer().calls("SQLExecDirect")) << "the second record's state decides nothing";
}

TEST_F(FaultTest, SuccessWithInfoAtExecutionDeliversAsUsual) {
  twoColumns();
  layer().addRow({"1", "a"});
  // The return code decides: with success-with-info the statement counts as run, and the driver's
  // notice is neither read nor reported.
  layer().failAt("SQLExecDirect", 1, SQL_SUCCESS_WITH_INFO, "01000", "server notice");
  EXPECT_EQ(R"([["1", "a"]])", query());
  EXPECT_EQ(0, layer().calls("SQLError"));
}

// A commit that fails leaves the connection's transaction unknown: the text
// says the work may not be stored, and the entry is closed, never given back.
TEST_F(FaultTest, CommitFailureFollowsTheRowMessageAndClosesTheEntry) {
  // No columns are scripted, so the statement counts as an update and answers with this number.
  // The error text follows the row message directly, with no separator.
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
  // The first query made commit number 1 and gave its entry back, so number 2 is the commit of the
  // second query.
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
    // The numbering in the table holds only for a new connection, where the login time-out is the
    // first option set. On a pooled entry the switch to off would come first.
    callText("DisconnectAll", {});
    layer().reset();
    twoColumns();
    layer().addRow({"1", "a"});
    layer().failAt("SQLSetConnectOption", c.nth, SQL_ERROR, "HYC00", "not capable");
    const std::string answer = query();
    EXPECT_EQ(c.kept ? 1 : 0, openEntries()) << answer;
    // Compares two truth values: the kept case has to answer with exactly the rows, while the
    // closed one only has to answer with something else, whatever its wording.
    EXPECT_EQ(c.kept, answer == R"([["1", "a"]])") << answer;
  }
}

// Results after the first are read to their end before the entry goes
// back: their rows are not delivered and the text says so; a later result
// that fails closes the entry.
TEST_F(FaultTest, LaterResultsAreDrainedToldOfAndTheirFailuresCloseTheEntry) {
  twoColumns();
  layer().addRow({"1", "a"});
  // Each scripted success announces one more result. The third call, left unscripted, reports the
  // end, which gives the two extra results in the text and the three calls counted below.
  layer().failAt("SQLMoreResults", 1, SQL_SUCCESS);
  layer().failAt("SQLMoreResults", 2, SQL_SUCCESS);
  EXPECT_EQ(
      R"([["1", "a"], "{error} The statement gave 2 more result sets after the first; only the first was delivered."])",
      query());
  EXPECT_EQ(3, layer().calls("SQLMoreResults"));
  EXPECT_EQ(1, layer().calls("SQLTransact")) << "committed all the same";
  EXPECT_EQ(1, openEntries()) << "a drained connection is in step";
  // The second query's first SQLMoreResults is call 4, so its rows have already been read when the
  // failure comes; they are delivered ahead of the error.
  layer().failAt("SQLMoreResults", 4, SQL_ERROR, "42000", "second statement refused");
  EXPECT_EQ(R"([["1", "a"], "{error} STATE=42000, CODE=42, MSG=second statement refused\n"])",
            query());
  EXPECT_EQ(0, openEntries());
  EXPECT_EQ(0, layer().live(1));
}

TEST_F(FaultTest, FailedFetchAfterRowsKeepsTheRowsInEveryForm) {
  twoColumns();
  for (const char* id : {"1", "2", "3", "4"}) layer().addRow({id, "x"});
  layer().failAt("SQLFetch", 4, SQL_ERROR, "S1000", "fetch failed");
  EXPECT_EQ(
      R"([["1", "x"], ["2", "x"], ["3", "x"], "{error} STATE=S1000, CODE=42, MSG=fetch failed\n"])",
      query());
  // The first query used fetches 1 to 4, the last of them the failure. The second reads the same
  // scripted rows again with fetches 5 to 7 and fails at 8, so both forms lose the fourth row.
  layer().failAt("SQLFetch", 8, SQL_ERROR, "S1000", "fetch failed");
  vessory::CallOutcome o =
      callText("ReturnText", {fake().dataSource, "", "", "select", "records", ",", ";"});
  // Each value is followed by the column separator, the last one included, and each row by the row
  // separator, which gives "1,x,;". The error text comes after the last complete row.
  EXPECT_EQ("1,x,;2,x,;3,x,;{error} STATE=S1000, CODE=42, MSG=fetch failed\n",
            vessory::resultText(o));
  vessory::disposeResult(o);
}

TEST_F(FaultTest, LongBinaryWithoutTotalAndNullsAreDeliveredWhole) {
  layer().column("b", SQL_LONGVARBINARY, 0);
  std::string bytes(20000, '\0');
  // The pattern puts zero bytes at every multiple of 256, so a reader that stopped at a terminator
  // would cut the value short.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  layer().noTotal(1);
  layer().addRow({bytes});
  layer().addRow({""}, {true});
  vessory::CallOutcome o = execute(fake(), "select");
  // Releases the result when the test ends, also when an ASSERT leaves early. The rows below are
  // read from that result, so it has to outlive them.
  vessory::ResultGuard guard(o);
  const auto rows = vessory::resultItems(o);
  ASSERT_EQ(2u, rows.size()) << vessory::describeResult(o);
  const auto first = host().itemsOf(rows[0].value.contents);
  EXPECT_EQ("????" + bytes, host().bytesOf(first[0].value.contents));
  EXPECT_EQ(R"(["NULL"])", host().describe(rows[1].value));
  // Without a total the next piece is sized by guesswork: 8192 bytes, then room for 16384, which
  // holds the remaining 11808 of the 20000. With the single call for the NULL that makes three.
  EXPECT_EQ(3, layer().calls("SQLGetData"))
      << "8192 bytes, then a piece of twice that for the rest; one call for the NULL";
}

TEST_F(FaultTest, LongValuesOfKnownLengthAreReadInTwoPieces) {
  layer().column("t", SQL_LONGVARCHAR, 0);
  layer().column("b", SQL_LONGVARBINARY, 0);
  const std::string text(100000, 't');
  std::string bytes(50000, '\0');
  // The value is zeros up to its last byte, so only a read that goes by length to the very end
  // brings back the 'z'.
  bytes[49999] = 'z';
  layer().addRow({text, bytes});
  layer().addRow({"short", "b"});
  vessory::CallOutcome o = execute(fake(), "select");
  vessory::ResultGuard guard(o);
  const auto rows = vessory::resultItems(o);
  ASSERT_EQ(2u, rows.size()) << vessory::describeResult(o);
  const auto first = host().itemsOf(rows[0].value.contents);
  EXPECT_EQ(text, host().bytesOf(first[0].value.contents));
  EXPECT_EQ("????" + bytes, host().bytesOf(first[1].value.contents));
  // By now the buffers have held 100000 and 50000 bytes. The short values must come back with
  // their own lengths and nothing left over from the first row.
  EXPECT_EQ(R"(["short", data(????,1 bytes)])", host().describe(rows[1].value))
      << "the buffers only grow";
  // The binary value, for example, takes 8192 bytes and then 41808 in one call. Each long value of
  // the first row costs two calls, and each short one of the second row costs one.
  EXPECT_EQ(2 + 2 + 2, layer().calls("SQLGetData"))
      << "the first 8192 bytes, then the rest in one piece of the length the driver told";
}

TEST_F(FaultTest, ValuesLongerThanTheirBoundBufferAreReadAgainWhole) {
  // char(3) gets 5 bytes, a timestamp of size 16 gets 20, binary(2) room for
  // two hexadecimal characters per byte: each value here is longer, so the
  // fetch cuts it (success-with-info) and the column is read again.
  layer().column("c", SQL_CHAR, 3);
  layer().column("t", SQL_TIMESTAMP, 16);
  layer().column("bin", SQL_BINARY, 2);
  layer().column("big", SQL_BIGINT, 19);
  layer().column("n", SQL_INTEGER, 10);
  // The first three values need 8, 23 and 6 characters plus a terminator and overflow their
  // buffers. Their counterparts in the second row, with 2, 16 and 4 characters, fit and cost no
  // extra call.
  layer().addRow({"abcdefgh", "2024-01-02 03:04:05.123", "00FF10", "12345678901", "5"});
  layer().addRow({"ab", "2024-01-02 03:04", "00FF", "1", "6"});
  EXPECT_EQ(R"([["abcdefgh", "2024-01-02 03:04:05.123", "00FF10", "12345678901", "5"], )"
            R"(["ab", "2024-01-02 03:04", "00FF", "1", "6"]])",
            query());
  EXPECT_EQ(3 + 2 + 2, layer().calls("SQLGetData"))
      << "three values read again; bigint is long, so the integer after it is too";
  EXPECT_EQ(0, layer().calls("SQLError"));
}

TEST_F(FaultTest, MoreThan200ColumnsAreRefused) {
  // One column above the limit. The refusal comes from the column count alone, so no column is
  // described.
  for (int i = 0; i < 201; ++i) layer().column(("c" + std::to_string(i)).c_str(), SQL_INTEGER, 10);
  EXPECT_EQ(R"(["{error} The result has 201 columns; at most 200 can be read."])", query());
  EXPECT_EQ(0, layer().calls("SQLDescribeCol"));
}

TEST_F(FaultTest, FailedConnectLeavesNoHandleAndNoEntry) {
  layer().failAt("SQLConnect", 1, SQL_ERROR, "08001", "server down");
  EXPECT_EQ(R"(["{error} STATE=08001, CODE=42, MSG=server down\n"])", query());
  EXPECT_EQ(0, openEntries());
  // Checked inside the test to show that the environment is released by the failed call itself,
  // not only when the fixture closes everything.
  EXPECT_EQ(0, layer().live(0));
}

TEST_F(FaultTest, DSExistsEndsOnNoDataAndOnAFailingNext) {
  struct Case {
    const char* what;
    const char* names;
    int failNth;
    const char* want;
  };
  // An empty list and a list without the name are told apart: when the very first request finds
  // nothing the answer is an error with return code 100, but when the list ends after some names
  // it is "false".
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
  // Speaks of the last case only, since each case resets the counters: one request returned "One"
  // and the second failed. Asking again would make three.
  EXPECT_EQ(2, layer().calls("SQLDataSources")) << "the failing request is not repeated";
}

}  // namespace
}  // namespace sablewick_test

namespace sablewick_test {
namespace {

// Adds to the fixture what InsertBlob needs: a way to send a list of values and a way to read back
// what the driver received for each marker.
class FaultInsertTest : public FaultTest {
 protected:
  // InsertBlob of the items, by default into a statement of as many markers.
  std::string insert(const std::vector<HostValue>& items, std::string sql = "") {
    // An empty text stands for "build one to fit": one " ?" is appended per item, so a list of
    // nine produces nine markers and an empty list none.
    if (sql.empty()) {
      sql = "insert";
      for (std::size_t i = 0; i < items.size(); ++i) sql += " ?";
    }
    return insertBlob(fake(), sql, items);
  }
  std::string sent(int marker) {
    char buffer[64] = {};
    // At most 64 bytes are asked for, enough for the short values used here. The string is built
    // from the returned count, so zero bytes survive.
    const int n = layer().putData(marker, buffer, sizeof buffer);
    return n < 0 ? "<none>" : std::string(buffer, n);
  }
};

TEST_F(FaultInsertTest, EachMarkerGetsItsBytesAndTheirLength) {
  EXPECT_EQ("Operation successful.",
            insert({host().data("????", std::string("one\0", 4)), host().data("????", "")}));
  EXPECT_EQ(std::string("one\0", 4), sent(1));
  EXPECT_EQ("", sent(2));
  // In ODBC a length announced for data sent at execution is encoded as -100 minus the length, so
  // 4 becomes -104 and 0 becomes -100.
  EXPECT_EQ(SQL_LEN_DATA_AT_EXEC(4), layer().paramLength(1));
  EXPECT_EQ(SQL_LEN_DATA_AT_EXEC(0), layer().paramLength(2));
  // Read together with the next line: a single SQLTransact that is also a commit leaves no room
  // for a rollback.
  EXPECT_EQ(1, layer().calls("SQLTransact"));
  EXPECT_EQ(1, layer().calls("SQLTransact(SQL_COMMIT)"));
}

// The insert is one transaction of its own, from the marker count to the
// commit, and the connection goes back in autocommit; one whose transaction
// cannot be ended, or whose autocommit cannot be restored, is closed.
TEST_F(FaultInsertTest, RunsAsOneTransactionAndGivesTheConnectionBackInAutocommit) {
  struct Case {
    const char* what;
    const char* function;  // the call that fails, "" for none
    const char* want;
    int commits, rollbacks, restored;  // restored: autocommit set on again
    bool kept;                         // the entry went back to the pool
  };
  const Case cases[] = {
      {"stored", "", "Operation successful.", 1, 0, 1, true},
      {"execution refused", "SQLExecDirect", "{error} STATE=HY000, CODE=42, MSG=refused\n", 0, 1,
       1, true},
      {"marker count refused", "SQLNumParams", "{error} STATE=HY000, CODE=42, MSG=refused\n", 0,
       1, 1, true},
      {"manual commit refused", "SQLSetConnectOption(SQL_AUTOCOMMIT_OFF)",
       "{error} STATE=HY000, CODE=42, MSG=refused\n", 0, 0, 0, true},
      {"autocommit not restored", "SQLSetConnectOption(SQL_AUTOCOMMIT_ON)",
       "Operation successful.", 1, 0, 1, false},
      {"rollback refused", "SQLTransact", "{error} STATE=HY000, CODE=42, MSG=refused\n", 0, 1, 0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    callText("DisconnectAll", {});
    layer().reset();
    // The rollback case fails its execution first, then the rollback.
    if (std::string(c.what) == "rollback refused")
      layer().failAt("SQLExecDirect", 1, SQL_ERROR, "HY000", "refused");
    // The refused-rollback case needs both failures, because a rollback happens only after an
    // execution that failed. Its SQLTransact number 1 is then that rollback rather than a commit.
    if (*c.function) layer().failAt(c.function, 1, SQL_ERROR, "HY000", "refused");
    EXPECT_EQ(c.want, insert({host().data("????", "v")}));
    EXPECT_EQ(c.commits, layer().calls("SQLTransact(SQL_COMMIT)"));
    EXPECT_EQ(c.rollbacks, layer().calls("SQLTransact(SQL_ROLLBACK)"));
    EXPECT_EQ(c.restored, layer().calls("SQLSetConnectOption(SQL_AUTOCOMMIT_ON)"));
    // Success and keeping the entry are separate matters: when autocommit cannot be restored the
    // insert is already committed and reported as successful, yet the connection is closed.
    EXPECT_EQ(c.kept ? 1 : 0, openEntries());
    EXPECT_EQ(0, layer().live(2)) << "every statement handle freed";
  }
}

TEST_F(FaultInsertTest, LostConnectionAtExecuteOrCompletionIsReportedAndNeverResent) {
  // The second step comes after SQLExecDirect has already passed the statement to the driver, so
  // both failures leave open whether it ran.
  for (const char* step : {"SQLExecDirect", "SQLParamData"}) {
    SCOPED_TRACE(step);
    callText("DisconnectAll", {});
    layer().reset();
    layer().failAt(step, 1, SQL_ERROR, "08S01", "link gone");
    EXPECT_EQ(
        "{error} STATE=08S01, CODE=42, MSG=link gone\n{error} The connection was lost after the "
        "statement was sent: it may have run, and it was not sent again.",
        insert({host().data("????", "v")}));
    EXPECT_EQ(1, layer().calls("SQLPrepare")) << "counted and sent once";
    EXPECT_EQ(1, layer().calls("SQLExecDirect"));
    EXPECT_EQ(1, layer().calls("SQLConnect"));
    EXPECT_EQ(0, openEntries()) << "the lost connection was closed";
    // Not even a rollback is tried, unlike after a plain execution error on a working connection.
    EXPECT_EQ(0, layer().calls("SQLTransact")) << "nothing more is asked of a lost connection";
  }
}

TEST_F(FaultInsertTest, ListsItCannotSendAreRefusedBeforeConnecting) {
  struct Case {
    const char* what;
    std::vector<HostValue> items;
    const char* want;
  };
  std::vector<HostValue> nine;
  // Nine is one more than the largest list accepted.
  for (int i = 0; i < 9; ++i) nine.push_back(host().data("????", "x"));
  const Case cases[] = {
      {"empty list", {}, "{error} InsertBlob takes 1 to 8 binary values; the list holds 0."},
      {"nine values", nine, "{error} InsertBlob takes 1 to 8 binary values; the list holds 9."},
      {"a text item",
       {host().data("????", "x"), host().text("not binary")},
       "{error} Item 2 of the list is not a binary value of at least 4 bytes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.want, insert(c.items));
  }
  EXPECT_EQ(0, layer().calls("SQLAllocEnv"));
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
    // Tells how things stand after the call, not whether some connection was closed on the way. A
    // retried case has false here, because its replacement connection is alive and back in the
    // pool.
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
    // A long column makes the library fetch the value with SQLGetData, which the last case needs
    // in order to fail there.
    layer().column("name", SQL_LONGVARCHAR, 0);
    layer().addRow({"1", "a"});
    layer().failAt(c.function, c.nth, SQL_ERROR, c.state, "bad");
    // Set for each case, since the two S1000 fetch cases differ in nothing else: the same failure
    // closes the connection when the driver calls it dead and keeps it otherwise.
    layer().dead(c.dead);
    EXPECT_EQ(c.want, query());
    EXPECT_EQ(c.retried ? 2 : 1, layer().calls("SQLConnect"));
    EXPECT_EQ(c.closed ? 0 : 1, layer().live(1)) << "a lost connection is never given back";
    EXPECT_EQ(c.closed ? 0 : 1, openEntries());
  }
  // The last case closed its entry, so this query opens a new connection. The reset also removes
  // the columns, which turns the statement into an update that reports its row count.
  layer().reset();
  layer().rowCount(2);
  layer().failAt("SQLTransact", 1, SQL_ERROR, "08S01", "commit lost");
  EXPECT_EQ(
      R"(["2 rows affected.{error} STATE=08S01, CODE=42, MSG=commit lost\n{error} The commit at the end of the call failed: the work of the statement may not be stored, and the connection was closed."])",
      query());
  EXPECT_EQ(1, layer().calls("SQLExecDirect")) << "the update ran: never sent again";
  EXPECT_EQ(0, openEntries());
}

TEST_F(FaultInsertTest, EveryStepReportsItsOwnDiagnosticAndLostLinksAreRetriedBeforeExecution) {
  struct Case {
    const char* what;
    const char* function;
    const char* state;
    bool retried;
    const char* want;
  };
  // The line is drawn at execution: a link lost while preparing, counting or binding leads to a
  // new attempt, and one lost from put-data onwards does not. Here a lost commit gets the "may
  // have run" text, where Execute has a commit text of its own.
  const Case cases[] = {
      {"prepare, link gone", "SQLPrepare", "08S01", true, "Operation successful."},
      {"marker count, link gone", "SQLNumParams", "08S01", true, "Operation successful."},
      {"binding, link gone", "SQLBindParameter", "08S01", true, "Operation successful."},
      {"put-data, link gone", "SQLPutData", "08S01", false,
       "{error} STATE=08S01, CODE=42, MSG=refused\n{error} The connection was lost after the "
       "statement was sent: it may have run, and it was not sent again."},
      {"put-data, too large", "SQLPutData", "HY000", false,
       "{error} STATE=HY000, CODE=42, MSG=refused\n"},
      {"binding", "SQLBindParameter", "HY000", false,
       "{error} STATE=HY000, CODE=42, MSG=refused\n"},
      {"commit, link gone", "SQLTransact", "08S01", false,
       "{error} STATE=08S01, CODE=42, MSG=refused\n{error} The connection was lost after the "
       "statement was sent: it may have run, and it was not sent again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    callText("DisconnectAll", {});
    layer().reset();
    layer().failAt(c.function, 1, SQL_ERROR, c.state, "refused");
    EXPECT_EQ(c.want, insert({host().data("????", "v")}));
    EXPECT_EQ(c.retried ? 2 : 1, layer().calls("SQLPrepare"));
    // Holds for the retried cases as well: the failure that set off the new attempt has its
    // diagnostic read once, and the successful attempt reads none.
    EXPECT_EQ(1, layer().calls("SQLError")) << "one diagnostic read: the failing call's";
  }
}

TEST_F(FaultInsertTest, MarkerCountOtherThanTheListIsRefusedBeforeExecution) {
  for (const char* sql : {"insert ?", "insert ? ? ?"}) {
    SCOPED_TRACE(sql);
    layer().reset();
    // Index 8 is the end of "insert ?" but a space in the longer statement, so it tells one marker
    // from three. The list of two values lies between them, which tries both too few and too many.
    const std::string want = std::string("{error} The statement has ") + (sql[8] ? "3" : "1") +
                             " parameter markers; the list holds 2 values.";
    EXPECT_EQ(want, insert({host().data("????", "a"), host().data("????", "b")}, sql));
    EXPECT_EQ(0, layer().calls("SQLExecDirect"));
    // Both ways of running a statement are ruled out, since the markers are counted on a prepared
    // statement that SQLExecute could run.
    EXPECT_EQ(0, layer().calls("SQLExecute"));
  }
}

TEST_F(FaultTest, CleanerReturnsFalseWhenReopeningFails) {
  const std::string p = "user.prefs_odbc.datasources.FakeSource";
  host().setLong(p + ".minConnections", 0);
  host().setLong(p + ".timeout", 1000);
  host().setLong(p + ".recycleTime", 0);
  vessory::CallOutcome c = callText("Connect", {"FakeSource", "", ""});
  vessory::disposeResult(c);
  // The calendar is frozen only after the connection exists, so that moving it on makes this entry
  // older than its recycleTime of 0 and has the cleaner reopen it.
  FrozenCalendar calendar(library().module());
  ASSERT_TRUE(calendar);
  calendar.advance(2);
  // The Connect above was number 1, so this refuses the connection the cleaner opens in its place.
  // The Connect at the end is number 3 and succeeds.
  layer().failAt("SQLConnect", 2, SQL_ERROR, "08001", "server down");
  vessory::CallOutcome o = library().call("ConnectionCleaner", {});
  EXPECT_CLEAN(o);
  EXPECT_FALSE(o.ok());
  EXPECT_EQ(0u, o.resultValue);
  EXPECT_EQ(0, openEntries()) << "the old connection is closed, the reserved entry emptied";
  vessory::CallOutcome again = callText("Connect", {"FakeSource", "", ""});
  EXPECT_EQ("true", vessory::resultText(again)) << "the table is usable afterwards";
  vessory::disposeResult(again);
}

}  // namespace
}  // namespace sablewick_test
