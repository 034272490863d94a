// InsertBlob through the fault-injecting layer: what each marker is sent,
// the insert's transaction, lost links before and after execution, and the
// lists and marker counts refused before anything is sent.
#include <string>
#include <vector>

#include "fault_fixture.h"

namespace sablewick_test {
namespace {

// Runs InsertBlob against a scripted ODBC driver and compares three things: the answer text, the
// bytes each marker received and the number of driver calls made. insert() hands over the values
// and, unless given a statement, builds one to fit them; sent() reads back what the driver took. A
// case scripts its failures before it inserts, because failAt numbers calls from the last reset.
// Loops that need a fresh connection for each case empty the pool first and reset afterwards, so
// that the closing calls stay out of the counts.
class FaultInsertTest : public FaultTest {
 protected:
  // InsertBlob of the items, by default into a statement of as many markers.
  std::string insert(const std::vector<HostValue>& items, std::string sql = "") {
    // Two items give "insert ? ?", and an empty list gives "insert" with no marker. A statement
    // passed by the caller goes through unchanged, which is how a wrong marker count is tried.
    if (sql.empty()) {
      sql = "insert";
      for (std::size_t i = 0; i < items.size(); ++i) sql += " ?";
    }
    return insertBlob(fake(), sql, items);
  }
  std::string sent(int marker) {
    char buffer[64] = {};
    // The returned count, not a terminator, sets the length of the string, so the value "one\0"
    // comes back as four bytes. A negative count gets a text of its own, which keeps a marker that
    // was sent nothing apart from one that was sent an empty value.
    const int n = layer().putData(marker, buffer, sizeof buffer);
    return n < 0 ? "<none>" : std::string(buffer, n);
  }
};

TEST_F(FaultInsertTest, EachMarkerGetsItsBytesAndTheirLength) {
  EXPECT_EQ("Operation successful.",
            insert({host().data("????", std::string("one\0", 4)), host().data("????", "")}));
  EXPECT_EQ(std::string("one\0", 4), sent(1));
  EXPECT_EQ("", sent(2));
  // The ODBC macro turns a length into -100 minus that length: -104 for the first marker and -100
  // for the second. The four bytes in front of each item's contents are not part of the length.
  EXPECT_EQ(SQL_LEN_DATA_AT_EXEC(4), layer().paramLength(1));
  EXPECT_EQ(SQL_LEN_DATA_AT_EXEC(0), layer().paramLength(2));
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
      {"execution refused", "SQLExecDirect", "{error} STATE=HY000, CODE=42, MSG=refused\n", 0, 1, 1,
       true},
      {"marker count refused", "SQLNumParams", "{error} STATE=HY000, CODE=42, MSG=refused\n", 0, 1,
       1, true},
      {"manual commit refused", "SQLSetConnectOption(SQL_AUTOCOMMIT_OFF)",
       "{error} STATE=HY000, CODE=42, MSG=refused\n", 0, 0, 0, true},
      {"autocommit not restored", "SQLSetConnectOption(SQL_AUTOCOMMIT_ON)", "Operation successful.",
       1, 0, 1, false},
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
    // A name with its option in brackets counts only the calls with that option, so number 1 is
    // the first switch to that setting, not the first SQLSetConnectOption of the connection.
    if (*c.function) layer().failAt(c.function, 1, SQL_ERROR, "HY000", "refused");
    EXPECT_EQ(c.want, insert({host().data("????", "v")}));
    EXPECT_EQ(c.commits, layer().calls("SQLTransact(SQL_COMMIT)"));
    EXPECT_EQ(c.rollbacks, layer().calls("SQLTransact(SQL_ROLLBACK)"));
    // A refused call is counted as well, so the case whose autocommit is not restored still
    // expects 1. After a refused rollback the switch is not attempted, hence 0 there.
    EXPECT_EQ(c.restored, layer().calls("SQLSetConnectOption(SQL_AUTOCOMMIT_ON)"));
    EXPECT_EQ(c.kept ? 1 : 0, openEntries());
    EXPECT_EQ(0, layer().live(2)) << "every statement handle freed";
  }
}

TEST_F(FaultInsertTest, LostConnectionAtExecuteOrCompletionIsReportedAndNeverResent) {
  for (const char* step : {"SQLExecDirect", "SQLParamData"}) {
    SCOPED_TRACE(step);
    callText("DisconnectAll", {});
    layer().reset();
    layer().failAt(step, 1, SQL_ERROR, "08S01", "link gone");
    EXPECT_EQ(
        "{error} STATE=08S01, CODE=42, MSG=link gone\n{error} The connection was lost after the "
        "statement was sent: it may have run, and it was not sent again.",
        insert({host().data("????", "v")}));
    // SQLPrepare serves the counting of the markers and SQLExecDirect sends the statement, so a
    // second attempt would raise both counters.
    EXPECT_EQ(1, layer().calls("SQLPrepare")) << "counted and sent once";
    EXPECT_EQ(1, layer().calls("SQLExecDirect"));
    EXPECT_EQ(1, layer().calls("SQLConnect"));
    EXPECT_EQ(0, openEntries()) << "the lost connection was closed";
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
  // The loop has no reset, so this zero covers the three lists together: the list is checked
  // before even an environment handle is asked for.
  EXPECT_EQ(0, layer().calls("SQLAllocEnv"));
}

TEST_F(FaultInsertTest, EveryStepReportsItsOwnDiagnosticAndLostLinksAreRetriedBeforeExecution) {
  struct Case {
    const char* what;
    const char* function;
    const char* state;
    bool retried;
    const char* want;
  };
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
    // A retry starts over at SQLPrepare, whichever step lost the link. A failed SQLBindParameter,
    // for example, has one prepare before the loss and one after it.
    EXPECT_EQ(c.retried ? 2 : 1, layer().calls("SQLPrepare"));
    EXPECT_EQ(1, layer().calls("SQLError")) << "one diagnostic read: the failing call's";
  }
}

TEST_F(FaultInsertTest, MarkerCountOtherThanTheListIsRefusedBeforeExecution) {
  for (const char* sql : {"insert ?", "insert ? ? ?"}) {
    SCOPED_TRACE(sql);
    layer().reset();
    // "insert ?" is 8 characters long, so index 8 is its terminator and selects "1"; in "insert ?
    // ? ?" the same index holds a space and selects "3".
    const std::string want = std::string("{error} The statement has ") + (sql[8] ? "3" : "1") +
                             " parameter markers; the list holds 2 values.";
    EXPECT_EQ(want, insert({host().data("????", "a"), host().data("????", "b")}, sql));
    EXPECT_EQ(0, layer().calls("SQLExecDirect"));
    EXPECT_EQ(0, layer().calls("SQLExecute"));
  }
}

}  // namespace
}  // namespace sablewick_test
