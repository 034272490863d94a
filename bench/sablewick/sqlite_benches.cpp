// The SQLite benchmarks: Execute "lists" and ReturnText of 200 000 rows,
// Execute "lists" from 1 000 to 1 000 000 rows, a 1 MB long text, "select 1"
// and InsertBlob of 16 MB, on the embedded data source's pooled connection.
#include <windows.h>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "plain_host.h"
#include "raw_odbc.h"
#include "timing.h"
#include "vessory/host.h"

using namespace vessory;

namespace sablewick_bench {

using bench::Clock;
using bench::Range;
using bench::rangeOf;
using bench::ratios;
using bench::since;

namespace {

const std::string kSqlite = "SablewickTest";

// A table of the benchmarks' rows of five values, made afresh with rows rows.
void makeRowsTable(SQLHDBC dbc, const std::string& table, int rows) {
  bench::exec(dbc, "drop table if exists " + table);
  bench::exec(dbc, "create table " + table +
                       " (id integer, name varchar(20), price real, code varchar(8), k integer)");
  bench::exec(dbc,
              "insert into " + table +
                  " with recursive c(x) as (select 1 union all select x + 1 from c where x < " +
                  std::to_string(rows) + ") select x, 'name' || x, x * 1.5, 'abc', x % 7 from c");
}

void prepareSqlite(SQLHDBC dbc) {
  if (bench::fetchAll(dbc, "select id from sw_bench") == 200000) return;
  makeRowsTable(dbc, "sw_bench", 200000);
  bench::exec(dbc, "drop table if exists sw_bench_big");
  bench::exec(dbc, "create table sw_bench_big (t text)");
  bench::exec(dbc, "insert into sw_bench_big select hex(zeroblob(524288))");
  bench::exec(dbc, "drop table if exists sw_bench_blob");
  bench::exec(dbc, "create table sw_bench_blob (b blob)");
}

void prepareScale(SQLHDBC dbc) {
  if (bench::scalar(dbc, "select count(*) from sw_bench_scale") == 1000000) return;
  makeRowsTable(dbc, "sw_bench_scale", 1000000);
}

// Execute "lists" against raw from 1 000 to 1 000 000 rows: the library's
// ratio to raw at each size, and how far apart the sizes' ratios are.
void scaleBench(SQLHDBC dbc) {
  prepareScale(dbc);
  const long sizes[] = {1000, 10000, 100000, 1000000};
  for (Mode m : modes) {
    if (m == Mode::plain) continue;  // the stand-in host's cost per row is what is measured
    setMode(m);
    std::vector<std::vector<double>> perSize;  // each size's library/raw, round by round
    std::printf("scale: Execute \"lists\" / raw by result size [%s host]\n", modeName(m));
    for (long n : sizes) {
      const std::string q =
          "select id, name, price, code, k from sw_bench_scale limit " + std::to_string(n);
      const std::vector<Argument> a = texts({kSqlite, "", "", q, "lists", "", ""});
      const int calls = static_cast<int>(std::max<long>(1, 100000 / n));
      const RawSide raw = keptRows(dbc, q);
      const auto t = interleave(std::max(3, rounds), calls,
                                {[&] {
                                   raw.untimed();
                                   const auto t0 = Clock::now();
                                   raw.timed();
                                   return since(t0);
                                 },
                                 [&] { return timedCall(m, lib(), "Execute", a); }});
      perSize.push_back(ratios(t[1], t[0]));
      const Range r = rangeOf(perSize.back());
      std::printf("  %8ld rows  raw %9.3f ms  library %9.3f ms  library/raw %6.3f (%.3f-%.3f)\n", n,
                  rangeOf(t[0]).median * 1e3 / calls, rangeOf(t[1]).median * 1e3 / calls, r.median,
                  r.lo, r.hi);
    }
    // Round by round: the highest size's ratio over the lowest's.
    std::vector<double> spread;
    for (std::size_t i = 0; i < perSize[0].size(); ++i) {
      double lo = perSize[0][i], hi = lo;
      for (const auto& size : perSize) {
        lo = std::min(lo, size[i]);
        hi = std::max(hi, size[i]);
      }
      spread.push_back(hi / lo);
    }
    const std::string goal = std::string("<= 1.15 (") + modeName(m) + " host)";
    verdict("scale: Execute \"lists\" 1 000 to 1 000 000 rows", "highest/lowest library/raw",
            spread, goal.c_str(), m);
  }
  setMode(Mode::checked);
}

// Execute "lists" of sw_bench's rows, against the raw side keeping them.
void listsBench(SQLHDBC dbc, const std::string& q) {
  const std::vector<std::string> args = {kSqlite, "", "", q, "lists", "", ""};
  checkFloorAgrees("Execute", "FloorExecute", args);
  checkRaw("lists", "Execute", args, dbc, q, "\x1F", "\x1E");
  statementBench("lists: Execute \"lists\", 200000 x 5 (SQLite)", "Execute", "FloorExecute", args,
                 keptRows(dbc, q), {"< 1.3 (plain host)", "<= 1.1"});
}

// ReturnText of sw_bench's rows, against the raw side joining them.
void textBench(SQLHDBC dbc, const std::string& q) {
  const std::vector<std::string> args = {kSqlite, "", "", q, "", ",", "\r"};
  checkFloorAgrees("ReturnText", "FloorReturnText", args);
  checkRaw("text", "ReturnText", args, dbc, q, ",", "\r");
  auto joined = std::make_shared<std::string>();
  statementBench("text: ReturnText, 200000 x 5 (SQLite)", "ReturnText", "FloorReturnText", args,
                 {[=] { *joined = bench::fetchText(dbc, q, ",", "\r"); },
                  [=] { std::string().swap(*joined); }},
                 {"< 1.3", "<= 1.1"});
}

// Execute of one 1 MB long text value, against the raw side reading it
// into a buffer made for the value, and for information into one made once.
void longBench(SQLHDBC dbc) {
  const std::string big = "select t from sw_bench_big";
  const std::vector<std::string> args = {kSqlite, "", "", big, "lists", "", ""};
  checkFloorAgrees("Execute", "FloorExecute", args);
  std::vector<char> buffer;  // made once, as a program of the user's own keeps it
  const std::size_t rawBytes = bench::readLong(dbc, big, buffer);
  const std::string mine = libraryText("Execute", args, "", "");
  check("long", mine.size() == rawBytes && mine == std::string(buffer.data(), rawBytes),
        "raw and library give " + std::to_string(rawBytes) + " and " + std::to_string(mine.size()) +
            " bytes" + (mine.size() == rawBytes ? "" : ", not the same"));
  check("long, raw with the host's allocation", bench::readLongFresh(dbc, big) == rawBytes,
        "the same length as the raw side's");
  // Judged against the raw side that makes a buffer for each value, as the
  // contract makes the library fill a new host handle for each; the raw
  // side reusing one buffer is shown for what the contract itself costs.
  statementBench("long: Execute of a 1 MB long text (SQLite)", "Execute", "FloorExecute", args,
                 {[&] { bench::readLongFresh(dbc, big); }}, {"< 1.2", "<= 1.1"}, 5, "ms");
  statementBench(
      "long, raw reading into a buffer made once (information): Execute of a 1 MB long text "
      "(SQLite)",
      "Execute", "FloorExecute", args, {[&] { bench::readLong(dbc, big, buffer); }}, {"", ""}, 5,
      "ms");
}

// Execute of "select 1", 500 calls a round.
void select1Bench(SQLHDBC dbc) {
  const std::vector<std::string> args = {kSqlite, "", "", "select 1", "lists", "", ""};
  checkFloorAgrees("Execute", "FloorExecute", args);
  checkRaw("select1", "Execute", args, dbc, "select 1", "\x1F", "\x1E");
  statementBench("select1: Execute of \"select 1\" (SQLite), per call", "Execute", "FloorExecute",
                 args, keptRows(dbc, "select 1"), {"<= 1.5 (lean host)", "<= 1.1"}, 500, "us");
}

// What each side stored: the value's length, read back.
void checkBlob(SQLHDBC dbc, const std::string& blob, const std::string& ins) {
  const std::string stored = "select length(b) from sw_bench_blob";
  setMode(Mode::checked);
  const HostValue list = host().list({host().data("????", blob)});
  std::vector<Argument> a = texts({kSqlite, "", "", ins});
  a.push_back(Argument::List(list.contents));
  timedCall(Mode::checked, lib(), "InsertBlob", a);
  const long mine = bench::scalar(dbc, stored);
  bench::exec(dbc, "delete from sw_bench_blob");
  bench::putBlob(dbc, ins, blob);
  const long raw = bench::scalar(dbc, stored);
  bench::exec(dbc, "delete from sw_bench_blob");
  host().dispose(list);
  check(
      "blob", mine == raw && raw == static_cast<long>(blob.size()),
      "raw and library stored " + std::to_string(raw) + " and " + std::to_string(mine) + " bytes");
}

// InsertBlob of 16 MB against one SQLPutData, the table emptied after each.
void blobBench(SQLHDBC dbc) {
  const std::string blob(16 << 20, 'b');
  const std::string ins = "insert into sw_bench_blob values (?)";
  checkBlob(dbc, blob, ins);
  for (Mode m : modes) {
    setMode(m);
    const HostValue list = m == Mode::plain ? bench::plainDataList("????", blob.data(), blob.size())
                                            : host().list({host().data("????", blob)});
    std::vector<Argument> a = texts({kSqlite, "", "", ins});
    a.push_back(Argument::List(list.contents));
    auto emptied = [&](double s) {
      bench::exec(dbc, "delete from sw_bench_blob");
      return s;
    };
    const Goals goals{"< 1.1", "<= 1.1"};
    const auto t = measure(rounds, 1,
                           {[&] {
                              const auto t0 = Clock::now();
                              bench::putBlob(dbc, ins, blob);
                              return emptied(since(t0));
                            },
                            [&] { return emptied(timedCall(m, floorLib(), "FloorInsertBlob", a)); },
                            [&] { return emptied(timedCall(m, lib(), "InsertBlob", a)); }},
                           goals, m);
    report("blob: InsertBlob of 16 MB (SQLite)", m, t, goals, "ms");

    if (m == Mode::plain)
      bench::plainDispose(list);
    else
      host().dispose(list);
  }
  setMode(Mode::checked);
}

}  // namespace

void sqliteBenches() {
  if (!want("lists") && !want("scale") && !want("text") && !want("long") && !want("blob") &&
      !want("select1"))
    return;
  host().setLong("user.prefs_odbc.datasources.SablewickTest.maxConnections", 4);
  const SQLHDBC dbc = poolConnection({kSqlite, "", "", "select 1", "lists", "", ""});
  if (!dbc) {
    std::printf("SQLite data source %s not available\n", kSqlite.c_str());
    return;
  }
  prepareSqlite(dbc);
  const std::string q = "select id, name, price, code, k from sw_bench";
  if (want("lists")) listsBench(dbc, q);
  if (want("scale")) scaleBench(dbc);
  if (want("text")) textBench(dbc, q);
  if (want("long")) longBench(dbc);
  if (want("select1")) select1Bench(dbc);
  if (want("blob")) blobBench(dbc);
}

}  // namespace sablewick_bench
