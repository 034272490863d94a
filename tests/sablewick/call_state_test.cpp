// What one caller leaves on a pooled connection for the next, on SQLite,
// PostgreSQL and MariaDB: no transaction outlives the call that opened it
// (no snapshot hiding other callers' rows, no lock held by an idle entry);
// results after the first are read to their end, their row counts stored
// and their rows said to be undelivered; a connection the driver declared
// out of step is closed, and the next caller does not hang on it.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "open_work.h"
#include "support.h"

namespace sablewick_test {
namespace {

constexpr char kOneMoreResult[] =
    "{error} The statement gave 1 more result set after the first; only the first was delivered.";

TEST(CommitRule, FollowsTheDbmsName) {
  using sablewick::CommitRule;
  struct Case {
    const char* name;
    CommitRule want;
  };
  const Case cases[] = {
      {"PostgreSQL", CommitRule::endTransaction},
      {"MariaDB", CommitRule::endTransactionWhenManual},
      {"MySQL", CommitRule::endTransactionWhenManual},
      {"SQLite", CommitRule::commitStatement},
      {"sqlite", CommitRule::endTransaction},  // names are compared exactly
      {"", CommitRule::endTransaction},
      {"Fake", CommitRule::endTransaction},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, sablewick::commitRuleFor(c.name));
  }
}

// SQLite opens a transaction only by BEGIN or SAVEPOINT: only a statement
// that holds one of them is followed by a commit statement there.
TEST(CommitRule, OnlyAStatementWithBeginOrSavepointMayOpenASqliteTransaction) {
  struct Case {
    const char* sql;
    bool may;
  };
  const Case cases[] = {
      {"begin", true},
      {"BEGIN IMMEDIATE", true},
      {"  Begin Transaction", true},
      {"savepoint a", true},
      {"SAVEPOINT a", true},
      {"create trigger t after insert on x begin select 1; end", true},
      {"select 1", false},
      {"select 'begi' || 'n'", false},
      {"", false},
      {"begi", false},
      {"insert into beg values (1)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(c.may, sablewick::mayBeginTransaction(c.sql));
  }
}

class CallStateSuite : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    run(b(), "drop table if exists sw_state");
    run(b(), "create table sw_state (n integer)");
  }
  std::string query(const std::string& sql) { return describeAndFree(execute(b(), sql)); }
  std::string outside(const std::string& sql) { return rawStatement(b(), sql); }
};

// Each case's calls open a transaction the call does not end itself; once
// they returned, a connection of the test's own probes what it would hold,
// and a last call on the same pooled entry sees what was stored meanwhile.
TEST_P(CallStateSuite, ATransactionNeverOutlivesTheCallThatOpenedIt) {
  struct Case {
    const char* what;
    std::vector<std::string> calls;
    std::string probe;      // outside, after the calls
    std::string probeWant;  // what it gives when nothing is held open
    std::string check;      // through the pool, after the probe
    std::string checkWant;
  };
  const std::string idleInTransaction =
      "select count(*) from pg_stat_activity where usename = current_user and state like 'idle "
      "in transaction%'";
  std::vector<Case> cases;
  if (b().sqlite()) {
    // A held write lock makes the outside insert fail after the data
    // source's 2-second busy time-out.
    cases = {{"begin immediate",
              {"begin immediate"},
              "insert into sw_state values (1)",
              "",
              "select count(*) from sw_state",
              R"([["1"]])"},
             {"begin exclusive",
              {"begin exclusive"},
              "insert into sw_state values (2)",
              "",
              "select count(*) from sw_state",
              R"([["1"]])"}};
  } else if (b().postgres) {
    cases = {{"rows, then begin",
              {"select 1 as one; begin"},
              idleInTransaction,
              "0",
              "select count(*) from sw_state",
              R"([["0"]])"},
             {"begin, rows for update",
              {"begin; select n from sw_state for update"},
              idleInTransaction,
              "0",
              "select count(*) from sw_state",
              R"([["0"]])"}};
  } else {
    // The snapshot the select opens under autocommit=0 would hide the row
    // inserted outside from every later call on the entry.
    cases = {{"autocommit off, then rows",
              {"set autocommit=0", "select count(*) from sw_state"},
              "insert into sw_state values (1)",
              "",
              "select count(*) from sw_state",
              R"([["1"]])"}};
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run(b(), "delete from sw_state");
    for (const std::string& call : c.calls) {
      const std::string answer = query(call);
      EXPECT_EQ(std::string::npos, answer.find("The commit at the end")) << answer;
    }
    EXPECT_EQ(c.probeWant, outside(c.probe));
    EXPECT_EQ(c.checkWant, query(c.check));
    EXPECT_EQ(1, openEntries()) << "one entry served every call";
    ASSERT_EQ(1, callText("DisconnectAll", {}).resultValue);
  }
}

// Results after the first: rows are not delivered and the caller is told;
// row counts are stored like the first one's.
TEST_P(CallStateSuite, LaterResultsAreReadToTheirEndAndNoneIsDroppedInSilence) {
  struct Case {
    const char* what;
    std::string sql;
    std::string want;
    std::string stored;  // count(*) of sw_state afterwards, outside
  };
  std::vector<Case> cases;
  if (b().sqlite()) {
    // The driver runs one statement a call and says so for more.
    cases = {{"two selects", "select 1; select 2",
              R"(["{error} STATE=S1000, CODE=-1, MSG=[SQLite]only one SQL statement allowed\n"])",
              "0"}};
  } else if (b().postgres) {
    cases = {
        {"two selects", "select 1; select 2",
         R"([["1"], ")" + std::string(kOneMoreResult) + R"("])", "0"},
        {"rows, then a row count", "select 1; insert into sw_state values (5)", R"([["1"]])", "1"},
        {"a row count, then rows", "insert into sw_state values (6); select 2",
         R"(["1 rows affected.)" + std::string(kOneMoreResult) + R"("])", "2"}};
  } else {
    run(b(), "drop procedure if exists sw_two_sets");
    run(b(), "create procedure sw_two_sets() begin select 1; select 2; end");
    run(b(), "drop procedure if exists sw_set_then_insert");
    run(b(),
        "create procedure sw_set_then_insert() begin select 1; insert into sw_state values (5); "
        "end");
    cases = {
        {"a procedure with two result sets", "call sw_two_sets()",
         R"([["1"], ")" + std::string(kOneMoreResult) + R"("])", "0"},
        {"a procedure's rows, then its insert", "call sw_set_then_insert()", R"([["1"]])", "1"}};
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.want, query(c.sql));
    EXPECT_EQ(c.stored, outside("select count(*) from sw_state"));
    EXPECT_EQ(R"([["3"]])", query("select 3")) << "the entry is in step for the next call";
    EXPECT_EQ(1, openEntries());
  }
}

// What a caller sets on its connection reaches the next caller on that
// entry unless the data source's .resetStatement undoes it; the reset runs
// at the end of every call, before the entry goes back: a script's own
// settings last one call.
TEST_P(CallStateSuite, TheResetStatementUndoesWhatACallerSet) {
  struct Shape {
    std::string reset;
    std::string set;
    std::string probe;
    std::string kept;   // the probe's answer after the set, without a reset
    std::string fresh;  // with the reset
  };
  const Shape s =
      b().sqlite()   ? Shape{"drop table if exists temp.sw_mine", "create temp table sw_mine (x)",
                           "select count(*) from temp.sqlite_master where name = 'sw_mine'",
                           R"([["1"]])", R"([["0"]])"}
      : b().postgres ? Shape{"discard all", "set timezone to 'Asia/Tokyo'", "show timezone",
                             R"([["Asia/Tokyo"]])", R"([["UTC"]])"}
                     : Shape{"set session time_zone = default", "set session time_zone = '+09:00'",
                             "select @@session.time_zone", R"([["+09:00"]])", R"([["SYSTEM"]])"};
  const std::string cell = "user.prefs_odbc.datasources." + b().dataSource + ".resetStatement";
  if (b().postgres) run(b(), "discard all");  // the server's own default time zone, known
  const std::string fresh = b().postgres ? query(s.probe) : s.fresh;
  query(s.set);
  EXPECT_EQ(s.kept, query(s.probe)) << "without a reset the setting passes to the next call";
  host().setText(cell, s.reset);
  EXPECT_EQ(s.kept, query(s.probe)) << "the reset runs after the call";
  EXPECT_EQ(fresh, query(s.probe));
  query(s.set);
  EXPECT_EQ(fresh, query(s.probe));
  EXPECT_EQ(1, openEntries());
  // Any other type is no reset statement at all.
  host().setLong(cell, 1);
  query(s.set);
  EXPECT_EQ(s.kept, query(s.probe));
}

// A reset statement that fails, or that does not fit, closes the entry; the
// caller's own result stands in front of the reason.
TEST_P(CallStateSuite, AFailingOrOverlongResetStatementClosesTheEntry) {
  const std::string cell = "user.prefs_odbc.datasources." + b().dataSource + ".resetStatement";
  const std::string closed =
      "{error} The data source's .resetStatement failed after the statement, whose work stands: "
      "the connection was closed.";
  struct Case {
    const char* what;
    std::string reset;
    bool runs;
  };
  const Case cases[] = {
      {"a failing statement", "select * from sw_no_such_table", false},
      {"1000 characters", "select 1" + std::string(992, ' '), true},
      {"1001 characters", "select 1" + std::string(993, ' '), false},
      {"a zero byte", std::string("select 1\0", 9), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host().setText(cell, c.reset);
    const std::string answer = query("select 7");
    EXPECT_EQ(0u, answer.rfind(R"([["7"])", 0)) << answer;
    if (c.runs) {
      EXPECT_EQ(R"([["7"]])", answer);
      EXPECT_EQ(1, openEntries());
    } else {
      EXPECT_NE(std::string::npos, answer.find(closed)) << answer;
      EXPECT_EQ(0, openEntries());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, CallStateSuite,
                         ::testing::Values(sqliteBackend(), postgresBackend(), mariadbBackend()),
                         [](const auto& info) { return info.param.name; });

// MariaDB's driver takes these for statements without rows, leaves their
// result unread, and answers the commit with 2014 ("Commands out of
// sync"); the next call on that connection would never return. The entry
// is closed, and the next caller gets a new connection at once.
using OutOfStepTest = BackendTest;

TEST_P(OutOfStepTest, AConnectionOutOfStepIsClosedAndTheNextCallerAnswers) {
  const char* statements[] = {"set statement max_statement_time=5 for select 42", "values (1)"};
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    const std::string answer = describeAndFree(execute(b(), sql));
    EXPECT_NE(std::string::npos, answer.find("CODE=2014")) << answer;
    EXPECT_EQ(0, openEntries()) << "the connection out of step went back to the pool";
    // The next caller, bounded: a connect (the login time-out, 5 s) and a
    // round trip, plus the margin of max(1 s, 25 %).
    auto next = std::make_shared<std::promise<std::string>>();
    std::future<std::string> answered = next->get_future();
    std::thread([next, backend = b()] {
      next->set_value(describeAndFree(execute(backend, "select 1")));
    }).detach();
    ASSERT_EQ(std::future_status::ready, answered.wait_for(std::chrono::milliseconds(7250)))
        << "the next caller hangs";
    EXPECT_EQ(R"([["1"]])", answered.get());
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, OutOfStepTest, ::testing::Values(mariadbBackend()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace sablewick_test
