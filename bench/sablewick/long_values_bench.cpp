// Long values through Execute against the raw platform in the same run: a
// 150 MB long text and a 150 MB long binary value (SQLite), each read by
// Execute "lists" and by one raw SQLGetData of the full size (with the C
// type Execute asks for: text, and the driver's default for binary).
// Each goal ends in a verdict line (PASS or FAIL, the ratio, the goal), each
// check of Execute's bytes against the raw side's in a CHECK line, and the
// run in a summary line.
// Usage: sablewick_long_bench.exe [runs] (median of 3 by default).
#include <windows.h>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "raw_odbc.h"
#include "timing.h"
#include "vessory/host.h"

using namespace vessory;

namespace {

constexpr std::size_t kValueBytes = 150u << 20;
const char kDataSource[] = "SablewickTest";

Library& lib() {
  static Library l("sablewick.dll");
  return l;
}

// One SQLGetData of the full size into `buffer` (kValueBytes + 1 bytes);
// gives the bytes read.
std::size_t readWhole(SQLHDBC dbc, const std::string& sql, SQLSMALLINT cType, char* buffer) {
  SQLHSTMT s;
  SQLAllocStmt(dbc, &s);
  SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
  std::size_t total = 0;
  if (SQL_SUCCEEDED(SQLFetch(s))) {
    SQLLEN ind = 0;
    if (SQL_SUCCEEDED(SQLGetData(s, 1, cType, buffer, kValueBytes + 1, &ind))) total = ind;
  }
  SQLFreeStmt(s, SQL_DROP);
  return total;
}

// Execute "lists" of the query; gives the bytes of the one value.
std::size_t viaExecute(const std::string& sql) {
  const std::vector<Argument> a = {
      Argument::Text(kDataSource), Argument::Text(""), Argument::Text(""), Argument::Text(sql),
      Argument::Text("lists"),     Argument::Text(""), Argument::Text("")};
  CallOutcome o = lib().call("Execute", a);
  std::size_t n = 0;
  Host& host = Host::instance();
  for (const ListEntry& row : host.itemsOf(o.resultValue))
    for (const ListEntry& cell : host.itemsOf(row.value.contents))
      n += host.services()->getHandleSize(cell.value.contents);
  if (o.ok() && host.isHandle(o.resultValue)) host.disposeHandle(o.resultValue);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  if (!lib().loaded()) {
    std::printf("cannot load sablewick.dll\n");
    return 1;
  }
  Host::instance().setLong("user.prefs_odbc.datasources.SablewickTest.maxConnections", 2);
  bench::OwnConnection raw;
  if (!raw.open(kDataSource, "", "")) {
    std::printf("SQLite data source %s not available\n", kDataSource);
    return 1;
  }
  const std::string n = std::to_string(kValueBytes / 2);
  bench::exec(raw.dbc, "drop table if exists sw_bench_huge");
  bench::exec(raw.dbc, "create table sw_bench_huge (t text, b longvarbinary)");
  bench::exec(raw.dbc, "insert into sw_bench_huge select hex(zeroblob(" + n + ")), zeroblob(" +
                           std::to_string(kValueBytes) + ")");
  struct Case {
    const char* what;
    const char* sql;
    SQLSMALLINT cType;
    std::size_t want;  // Execute's bytes: a binary value has its 4-byte tag
  };
  const Case cases[] = {
      {"(c) Execute of a 150 MB long text / one raw SQLGetData", "select t from sw_bench_huge",
       SQL_C_CHAR, kValueBytes},
      {"(c) Execute of a 150 MB long binary / one raw SQLGetData", "select b from sw_bench_huge",
       SQL_C_DEFAULT, kValueBytes + 4},
  };
  std::printf("medians of %d runs, host checks on\n", runs);
  int met = 0, notMet = 0, checksFailed = 0;
  for (const Case& c : cases) {
    // Interleaved, so that a machine busy with other work weighs on every
    // side. The raw side reads into a buffer made once, as a program of the
    // user's own keeps it; beside it, a buffer made and zero-filled for each
    // read, as the host's allocation of the value is.
    static std::unique_ptr<char[]> once(new char[kValueBytes + 1]());
    std::size_t rawBytes = 0, freshBytes = 0, mineBytes = 0;
    std::vector<double> rawTimes, freshTimes, mineTimes;
    for (int i = 0; i < runs; ++i) {
      rawTimes.push_back(
          bench::seconds([&] { rawBytes = readWhole(raw.dbc, c.sql, c.cType, once.get()); }));
      freshTimes.push_back(bench::seconds([&] {
        std::unique_ptr<char[]> fresh(new char[kValueBytes + 1]());
        freshBytes = readWhole(raw.dbc, c.sql, c.cType, fresh.get());
      }));
      mineTimes.push_back(bench::seconds([&] { mineBytes = viaExecute(c.sql); }));
    }
    const double rawTime = bench::rangeOf(rawTimes).median, mine = bench::rangeOf(mineTimes).median;
    const double freshTime = bench::rangeOf(freshTimes).median;
    std::printf("%-58s %8.3f s vs %8.3f s  ratio %6.2f (raw with the host's allocation)\n", c.what,
                mine, freshTime, mine / freshTime);
    const bool whole = rawBytes == kValueBytes && freshBytes == kValueBytes && mineBytes == c.want;
    checksFailed += !whole;
    std::printf("CHECK %s %s: raw %zu bytes, Execute %zu (with its tag)\n", whole ? "PASS" : "FAIL",
                c.what, rawBytes, mineBytes);
    std::printf("%-58s %8.3f s vs %8.3f s  ratio %6.2f\n", c.what, mine, rawTime, mine / rawTime);
    const bool ok = mine / rawTime < 1.2;
    ++(ok ? met : notMet);
    std::printf("%s %s: Execute/raw %.3f, goal < 1.2 [checked host]\n", ok ? "PASS" : "FAIL",
                c.what, mine / rawTime);
  }
  bench::exec(raw.dbc, "drop table sw_bench_huge");
  lib().call("DisconnectAll", {});
  std::printf("summary: %d goals met, %d not met; %d checks of results failed\n", met, notMet,
              checksFailed);
  return notMet || checksFailed ? 1 : 0;
}
