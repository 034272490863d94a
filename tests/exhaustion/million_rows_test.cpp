// A result of a million rows of five values (SQLite) while the host's memory
// runs out: the fault plan's allocation budget is set so that it is spent
// at several points of the result (before the first row, a quarter, half,
// nine tenths of the way, just short of the end) and once with room to
// spare. Every procedure that builds a result answers true only with its
// whole result, else false with "Error allocating return buffer"; the host
// found nothing wrong but the exhaustion it met; nothing is left behind;
// and the next call, with memory again, gives the whole result.
#include <windows.h>

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

#include "support.h"

namespace {

using sablewick_test::library;
using vessory::Argument;
using vessory::CallOutcome;
using vessory::Host;

constexpr long kRows = 1000000;
const char kSource[] = "SablewickTest";

// The table of a million rows, made once with a connection of the test's own.
void makeTable() {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLAllocEnv(&env);
  SQLAllocConnect(env, &dbc);
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLConnect(dbc, (SQLCHAR*)kSource, SQL_NTS, (SQLCHAR*)"", SQL_NTS, (SQLCHAR*)"", SQL_NTS)));
  SQLAllocStmt(dbc, &stmt);
  auto run = [&](const char* sql) {
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS))) << sql;
    SQLFreeStmt(stmt, SQL_CLOSE);
  };
  run("drop table if exists sw_million");
  run("create table sw_million (id integer, name varchar(20), price real, code varchar(8), "
      "k integer)");
  run("insert into sw_million with recursive c(x) as (select 1 union all select x + 1 from c "
      "where x < 1000000) select x, 'name' || x, x * 1.5, 'abc', x % 7 from c");
  SQLTransact(SQL_NULL_HENV, dbc, SQL_COMMIT);
  SQLFreeStmt(stmt, SQL_DROP);
  SQLDisconnect(dbc);
  SQLFreeConnect(dbc);
  SQLFreeEnv(env);
}

struct Procedure {
  const char* what;
  const char* name;
  std::vector<std::string> args;
};

const char kQuery[] = "select id, name, price, code, k from sw_million order by id";

std::vector<Procedure> procedures() {
  return {
      {"Execute lists", "Execute", {kSource, "", "", kQuery, "lists", "", ""}},
      {"Execute records", "Execute", {kSource, "", "", kQuery, "records", "", ""}},
      {"Execute text", "Execute", {kSource, "", "", kQuery, "text", ",", "\n"}},
      {"ReturnText", "ReturnText", {kSource, "", "", kQuery, "", ",", "\n"}},
  };
}

CallOutcome call(const Procedure& p) {
  std::vector<Argument> args;
  for (const std::string& a : p.args) args.push_back(Argument::Text(a));
  return library().call(p.name, args);
}

// What identifies a whole result: its rows, and the first and last of them.
struct Shape {
  std::size_t rows = 0;
  std::string first, last;
  bool operator==(const Shape&) const = default;
};

void PrintTo(const Shape& s, std::ostream* os) {
  *os << s.rows << " rows, first " << s.first << ", last " << s.last;
}

Shape shapeOf(const CallOutcome& o) {
  Shape s;
  Host& host = Host::instance();
  ValueHandle text = o.resultValue;
  if (host.isList(o.resultValue)) {
    const std::vector<vessory::ListEntry> rows = host.itemsOf(o.resultValue);
    if (rows.size() == 1 && rows[0].value.typeCode == kTypeText) {
      text = rows[0].value.contents;  // Execute "text": a list of one text
    } else {
      s.rows = rows.size();
      if (!rows.empty()) {
        s.first = host.describe(rows.front().value);
        s.last = host.describe(rows.back().value);
      }
      return s;
    }
  }
  const std::string bytes = host.bytesOf(text);
  for (char c : bytes) s.rows += c == '\n';
  s.first = bytes.substr(0, bytes.find('\n'));
  const std::size_t end =
      bytes.size() > 1 ? bytes.rfind('\n', bytes.size() - 2) : std::string::npos;
  s.last = end == std::string::npos ? bytes : bytes.substr(end + 1);
  return s;
}

class MillionRows : public sablewick_test::SablewickTest {
 protected:
  void SetUp() override {
    SablewickTest::SetUp();
    sablewick_test::setLimit(kSource, 2);
  }
};

TEST_F(MillionRows, EveryProcedureAnswersWithItsWholeResultOrFailsUnderEveryBudget) {
  makeTable();
  if (HasFatalFailure()) return;
  for (const Procedure& p : procedures()) {
    SCOPED_TRACE(p.what);
    // The whole result, with memory to spare, and what it holds in the host.
    const std::size_t before = host().heldBytes();
    const std::size_t handles = host().liveHandles();
    const CallOutcome whole = call(p);
    ASSERT_CLEAN(whole);
    ASSERT_TRUE(whole.ok()) << whole.errorText;
    const Shape want = shapeOf(whole);
    EXPECT_EQ(static_cast<std::size_t>(kRows), want.rows);
    const std::size_t result = host().heldBytes() - before;
    vessory::disposeResult(whole);
    std::printf("%s: %zu rows hold %.1f MB in the host\n", p.what, want.rows, result / 1e6);

    struct Budget {
      const char* what;
      double share;  // of the whole result's bytes
    };
    const Budget budgets[] = {
        {"before the first row", 0.0},   {"a quarter of the way", 0.25},   {"half way", 0.5},
        {"nine tenths of the way", 0.9}, {"just short of the end", 0.999}, {"room to spare", 2.5}};
    for (const Budget& b : budgets) {
      SCOPED_TRACE(b.what);
      host().faults().allocationBudget =
          host().heldBytes() + 64 + static_cast<std::size_t>(b.share * result);
      const CallOutcome o = call(p);
      host().faults().allocationBudget = 0;
      for (const std::string& problem : o.problems)
        EXPECT_NE(std::string::npos, problem.find("the host ran out of memory"))
            << "a problem other than the exhaustion: " << problem;
      if (o.ok()) {
        EXPECT_EQ(want, shapeOf(o)) << "true with less than the whole result";
        EXPECT_EQ(0u, o.exhaustions) << "true, though the host refused an allocation";
      } else {
        EXPECT_EQ("Error allocating return buffer", o.errorText);
        EXPECT_LT(0u, o.exhaustions) << "false, though memory never ran out";
      }
      if (b.share > 2) {
        EXPECT_TRUE(o.ok()) << o.errorText;
      } else if (b.share < 1.0) {
        EXPECT_FALSE(o.ok()) << "the budget was spent before the end";
      }
      vessory::disposeResult(o);
      EXPECT_EQ(handles, host().liveHandles()) << "handles left behind";
      EXPECT_EQ(before, host().heldBytes()) << "memory left behind";
    }
    // With memory again, the whole result.
    const CallOutcome again = call(p);
    EXPECT_CLEAN(again);
    EXPECT_EQ(want, shapeOf(again));
    vessory::disposeResult(again);
  }
}

}  // namespace
