// sablewick's benchmarks. Each runs a procedure of sablewick.dll, its floor
// (the same call to sablewick_floor.dll: the platform work plus the host
// calls the contract forces, done bare) and the raw ODBC work, all on the
// pool's own connection, interleaved round by round in a rotating order,
// and prints the median and range of each and of the ratios per round.
// Only the call is timed: the result is disposed afterwards, on every side.
// Every goal ends in one verdict line (PASS, FAIL or UNDECIDED, the median
// ratio and its 95 % interval bootstrapped over the rounds, the goal, the
// host it is judged on): a goal whose bound lies inside the interval is
// measured over more rounds, up to a cap, and is UNDECIDED, counted as not
// met, when it still does there. Every check of a side's result against the
// library's is one CHECK line, and the run ends in a summary line.
// Like for like: the raw side keeps what it fetched as a user's program
// would (every value copied into a string of its own, rows kept for the
// round, freed untimed, as the library's results are disposed untimed); the
// library's pool entry stays warm (its idle clock is held still, so it is
// never validated: sablewick_validation_bench measures validation alone).
//   lists    Execute "lists", 200 000 rows x 5 columns (SQLite)  raw: bound SQLFetch loop,
//            rows kept
//   scale    Execute "lists" of 1 000 to 1 000 000 rows: the ratio to raw stays flat
//   text     ReturnText over the same rows                       raw: the same loop
//            joining the values into one text
//   long     Execute of one 1 MB long text value (SQLite)        raw: SQLGetData into a
//            buffer made for the value, as the host's handle is; beside it, for
//            information, the raw side reading into a buffer made once
//   blob     InsertBlob of 16 MB (SQLite)                        raw: one SQLPutData
//   select1  Execute of "select 1" (SQLite), 500 calls a round   raw: the statement
//   pooled   the same on PostgreSQL, and against connecting each time
//   threads  four host threads sharing .maxConnections 4, against one thread, on
//            connections opened beforehand, medians of rounds
// Each runs in three host modes: checked (the stand-in host with every
// check, as in the tests), lean (the stand-in without its checks) and
// plain (services that cost a plain call: plain_host.h); threads runs on
// the stand-in only.
// Usage: sablewick_bench.exe [lists|scale|text|long|blob|select1|pooled|threads ...]
//        [--modes=checked,lean,plain] [--rounds=N]
#include <windows.h>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "owners/kernel.h"
#include "plain_host.h"
#include "raw_odbc.h"
#include "timing.h"
#include "vessory/host.h"
#include "vessory/imports.h"
#include "vessory/server_password.h"

using namespace vessory;

namespace {

using bench::ratios;

enum class Mode { checked, lean, plain };
const char* modeName(Mode m) {
  return m == Mode::checked ? "checked" : m == Mode::lean ? "lean" : "plain";
}

Host& host() { return Host::instance(); }
Library& lib() {
  static Library l("sablewick.dll");
  return l;
}
Library& floorLib() {
  static Library l("sablewick_floor.dll");
  return l;
}

using bench::Clock;
using bench::since;

// --- calling a procedure in a host mode

// The result handle of one call (0 when none) and the seconds the call took.
struct Timed {
  ValueHandle result = 0;
  double seconds = 0;
};

bool reportedProblems = false;

Timed invoke(Mode mode, const Library& library, const char* name,
             const std::vector<Argument>& args) {
  Timed out;
  if (mode != Mode::plain) {
    const auto t0 = Clock::now();
    const CallOutcome o = library.call(name, args);
    out.seconds = since(t0);
    out.result = o.ok() ? o.resultValue : 0;
    if (!o.problems.empty() && !reportedProblems) {
      reportedProblems = true;
      std::printf("  (the host found problems in %s: %s)\n", name, o.problemText().c_str());
    }
    return out;
  }
  ProcCallBlock block{};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Argument& a = args[i];
    block.paramData[i] =
        a.kind == Argument::Kind::list
            ? a.list
            : static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(a.bytes.data()));
    block.paramLength[i] = static_cast<std::uint32_t>(a.bytes.size());
  }
  void* fn = owners::exportOf<void*>(library.module(), name);
  std::uint32_t removed = 0;
  const auto t0 = Clock::now();
  const std::uint32_t returned = callProcedure(fn, &block, bench::plainServices(), &removed);
  out.seconds = since(t0);
  out.result = (returned & 0xFF) ? block.resultValue : 0;
  return out;
}

void dispose(Mode mode, ValueHandle h) {
  if (!h) return;
  if (mode == Mode::plain)
    bench::plainDispose(HostValue{kTypeList, h});
  else if (host().isHandle(h))
    host().disposeHandle(h);
}

std::vector<Argument> texts(const std::vector<std::string>& t) {
  std::vector<Argument> a;
  for (const auto& s : t) a.push_back(Argument::Text(s));
  return a;
}

// Times one call and disposes of its result untimed.
double timedCall(Mode mode, const Library& library, const char* name,
                 const std::vector<Argument>& args) {
  const Timed t = invoke(mode, library, name, args);
  dispose(mode, t.result);
  return t.seconds;
}

// --- the library's idle clock, held still for the whole run

DWORD stillTick = 0;
DWORD WINAPI heldTick() { return stillTick; }

// --- the pool's connection, seen by watching sablewick.dll's SQLAllocStmt

using AllocStmt = SQLRETURN(SQL_API*)(SQLHDBC, SQLHSTMT*);
AllocStmt realAllocStmt = nullptr;
SQLHDBC seenConnection = SQL_NULL_HDBC;
SQLRETURN SQL_API watchAllocStmt(SQLHDBC dbc, SQLHSTMT* out) {
  seenConnection = dbc;
  return realAllocStmt(dbc, out);
}

// Runs the statement through Execute once and gives the connection it ran
// on, which the floor then uses too.
SQLHDBC poolConnection(const std::vector<std::string>& executeArgs) {
  ImportReplacement watch(lib().module(), "odbc32.dll", "SQLAllocStmt",
                          reinterpret_cast<void*>(&watchAllocStmt));
  if (!watch) return SQL_NULL_HDBC;
  realAllocStmt = reinterpret_cast<AllocStmt>(watch.previous());
  seenConnection = SQL_NULL_HDBC;
  host().setChecks(false);
  timedCall(Mode::lean, lib(), "Execute", texts(executeArgs));
  host().setChecks(true);
  using UseConnection = void(__stdcall*)(SQLHDBC);
  auto use = owners::exportOf<UseConnection>(floorLib().module(), "FloorUseConnection");
  if (use) use(seenConnection);
  return seenConnection;
}

// --- measuring and reporting

using bench::Range;
using bench::rangeOf;

// --- verdicts: one line per goal, one per check, and the summary

int passed = 0, failed = 0, checksPassed = 0, checksFailed = 0;

// A goal as written ("< 1.3", "<= 1.1 (lean host)", ">= 3", ">= 100x"):
// the comparison, the bound, and the host it is judged on (a goal that names
// none is judged on the plain host, the nearest to a real one, or on the
// last host run when plain is not).
struct Goal {
  std::string op;
  double bound = 0;
  std::string host;  // "checked", "lean" or "plain"
  bool empty() const { return op.empty(); }
};

std::vector<Mode> modes = {Mode::checked, Mode::lean, Mode::plain};

Goal parseGoal(const char* text) {
  Goal g;
  std::string t = text;
  if (t.empty()) return g;
  const std::size_t sp = t.find(' ');
  g.op = t.substr(0, sp);
  g.bound = std::atof(t.c_str() + sp + 1);
  for (const char* h : {"checked", "lean", "plain"})
    if (t.find(std::string("(") + h + " host)") != std::string::npos) g.host = h;
  if (g.host.empty()) {
    const bool plain = std::find(modes.begin(), modes.end(), Mode::plain) != modes.end();
    g.host = plain ? "plain" : modeName(modes.back());
  }
  return g;
}

bool meets(double v, const Goal& g) {
  if (g.op == "<") return v < g.bound;
  if (g.op == "<=") return v <= g.bound;
  if (g.op == ">=") return v >= g.bound;
  if (g.op == ">") return v > g.bound;
  return false;
}

// Whether a goal judged on host `mode` is decided by the per-round ratios:
// its bound lies outside their median's 95 % interval (a goal judged on
// another host is decided here).
bool decided(const std::vector<double>& perRound, const char* goalText, Mode mode) {
  const Goal g = parseGoal(goalText);
  if (g.empty() || g.host != modeName(mode)) return true;
  const bench::Interval i = bench::medianInterval(perRound);
  return g.bound < i.lo || g.bound > i.hi;
}

int undecided = 0;

// The verdict of a goal on per-round ratios measured on host `mode` over
// `roundsRun` rounds (nothing when the goal is judged on another host).
void verdict(const char* what, const char* ratioName, const std::vector<double>& perRound,
             const char* goalText, Mode mode) {
  const Goal g = parseGoal(goalText);
  if (g.empty() || g.host != modeName(mode)) return;
  const double median = rangeOf(perRound).median;
  const bench::Interval i = bench::medianInterval(perRound);
  const bool sure = decided(perRound, goalText, mode);
  const bool ok = sure && meets(median, g);
  ++(ok ? passed : failed);
  if (!sure) ++undecided;
  std::printf("%s %s: %s %.3f [%.3f-%.3f over %zu rounds], goal %s %g [%s host]%s\n",
              !sure ? "UNDECIDED"
              : ok  ? "PASS"
                    : "FAIL",
              what, ratioName, median, i.lo, i.hi, perRound.size(), g.op.c_str(), g.bound,
              g.host.c_str(), sure ? "" : " (counted as not met)");
}

// The check of one side's result against the library's.
void check(const char* what, bool ok, const std::string& detail) {
  ++(ok ? checksPassed : checksFailed);
  std::printf("CHECK %s %s: %s\n", ok ? "PASS" : "FAIL", what, detail.c_str());
}

// Runs every variant `calls` times per round, one call of each in turn in
// an order rotated from call to call, after one round that is not counted.
// Gives each variant's time per round.
std::vector<std::vector<double>> interleave(int rounds, int calls,
                                            const std::vector<std::function<double()>>& variants) {
  const std::size_t n = variants.size();
  std::vector<std::vector<double>> t(n);
  for (int r = -1; r < rounds; ++r) {
    std::vector<double> sum(n, 0.0);
    for (int c = 0; c < calls; ++c)
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t v = (k + static_cast<std::size_t>(r + 1 + c)) % n;
        sum[v] += variants[v]();
      }
    if (r >= 0)
      for (std::size_t v = 0; v < n; ++v) t[v].push_back(sum[v]);
  }
  return t;
}

struct Goals {
  const char* overRaw;    // the library / raw goal, e.g. "< 1.3" ("" for none)
  const char* overFloor;  // the library / floor goal
};

constexpr int kMostRounds = 30;  // rounds a goal may take to be decided
constexpr int kMoreRounds = 5;   // added at a time while one is not

// interleave() over `rounds` rounds of raw, floor and library (variants 0,
// 1, 2), then more rounds while a goal judged on host `mode` is undecided,
// up to kMostRounds.
std::vector<std::vector<double>> measure(int rounds, int calls,
                                         const std::vector<std::function<double()>>& variants,
                                         Goals goals, Mode mode) {
  std::vector<std::vector<double>> t = interleave(rounds, calls, variants);
  auto settled = [&] {
    return decided(ratios(t[2], t[0]), goals.overRaw, mode) &&
           decided(ratios(t[2], t[1]), goals.overFloor, mode);
  };
  while (!settled() && static_cast<int>(t[0].size()) < kMostRounds) {
    const auto more = interleave(kMoreRounds, calls, variants);
    for (std::size_t v = 0; v < t.size(); ++v)
      t[v].insert(t[v].end(), more[v].begin(), more[v].end());
  }
  return t;
}

// unit: seconds per call are shown in this unit ("s", "ms" or "us"), each
// round's time divided by perRound calls.
void report(const char* what, Mode mode, const std::vector<std::vector<double>>& t, Goals goals,
            const char* unit = "s", int perRound = 1) {
  const double scale = (std::strcmp(unit, "us") == 0   ? 1e6
                        : std::strcmp(unit, "ms") == 0 ? 1e3
                                                       : 1) /
                       perRound;
  auto show = [&](const char* label, const std::vector<double>& v) {
    const Range r = rangeOf(v);
    std::printf("  %-8s %9.3f %s (%.3f-%.3f)\n", label, r.median * scale, unit, r.lo * scale,
                r.hi * scale);
  };
  auto ratio = [&](const char* label, const std::vector<double>& v, const char* goal) {
    const Range r = rangeOf(v);
    std::printf("  %-16s %6.3f (%.3f-%.3f)%s%s\n", label, r.median, r.lo, r.hi,
                *goal ? "  goal " : "", goal);
  };
  std::printf("%s [%s host]\n", what, modeName(mode));
  show("raw", t[0]);
  show("floor", t[1]);
  show("library", t[2]);
  ratio("library/raw", ratios(t[2], t[0]), goals.overRaw);
  ratio("library/floor", ratios(t[2], t[1]), goals.overFloor);
  ratio("floor/raw", ratios(t[1], t[0]), "");
  const std::string name(what, std::strcspn(what, ":"));
  verdict(name.c_str(), "library/raw", ratios(t[2], t[0]), goals.overRaw, mode);
  verdict(name.c_str(), "library/floor", ratios(t[2], t[1]), goals.overFloor, mode);
  std::fflush(stdout);
}

std::vector<std::string> wanted;  // benchmarks named on the command line; empty: all
int rounds = 5;
bool want(const char* name) {
  return wanted.empty() || std::find(wanted.begin(), wanted.end(), name) != wanted.end();
}

void setMode(Mode m) { host().setChecks(m == Mode::checked); }

// --- the benchmarks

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

// A raw side: `untimed` frees what the previous call kept (as the library's
// results are disposed untimed), then `timed` does the work and keeps its
// result.
struct RawSide {
  std::function<void()> timed;
  std::function<void()> untimed = [] {};
};

// A raw side fetching sql's rows and keeping them, as a user's program would.
RawSide keptRows(SQLHDBC dbc, const std::string& sql) {
  auto rows = std::make_shared<bench::Rows>();
  return {[=] { bench::fetchRows(dbc, sql, *rows); }, [=] { bench::Rows().swap(*rows); }};
}

// A statement procedure and its floor against a raw side, in every mode.
void statementBench(const char* what, const char* procedure, const char* floorProcedure,
                    const std::vector<std::string>& args, const RawSide& raw, Goals goals,
                    int perRound = 1, const char* unit = "s") {
  for (Mode m : modes) {
    setMode(m);
    const std::vector<Argument> a = texts(args);
    const auto t = measure(rounds, perRound,
                           {[&] {
                              raw.untimed();
                              const auto t0 = Clock::now();
                              raw.timed();
                              return since(t0);
                            },
                            [&] { return timedCall(m, floorLib(), floorProcedure, a); },
                            [&] { return timedCall(m, lib(), procedure, a); }},
                           goals, m);
    report(what, m, t, goals, unit, perRound);
  }
  setMode(Mode::checked);
}

// The same result from the library and its floor (checked host), so that
// the floor does the library's work.
void checkFloorAgrees(const char* procedure, const char* floorProcedure,
                      const std::vector<std::string>& args) {
  setMode(Mode::checked);
  const Timed mine = invoke(Mode::checked, lib(), procedure, texts(args));
  const Timed floor = invoke(Mode::checked, floorLib(), floorProcedure, texts(args));
  const bool list = host().isList(mine.result);
  const std::string a =
      list ? host().describe(HostValue{kTypeList, mine.result}) : host().bytesOf(mine.result);
  const std::string b =
      list ? host().describe(HostValue{kTypeList, floor.result}) : host().bytesOf(floor.result);
  const std::string what = std::string(procedure) + " and its floor";
  check(what.c_str(), a == b && !a.empty(),
        "library and floor give " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
            " bytes described" + (a == b ? ", the same" : ", not the same"));
  dispose(Mode::checked, mine.result);
  dispose(Mode::checked, floor.result);
}

// The library's result (checked host) as one text: a list's rows of values,
// each value followed by columnSeparator and each row by rowSeparator; a
// text result as it is.
std::string libraryText(const char* procedure, const std::vector<std::string>& args,
                        const std::string& columnSeparator, const std::string& rowSeparator) {
  setMode(Mode::checked);
  const Timed mine = invoke(Mode::checked, lib(), procedure, texts(args));
  std::string out;
  if (host().isList(mine.result)) {
    for (const ListEntry& row : host().itemsOf(mine.result)) {
      for (const ListEntry& value : host().itemsOf(row.value.contents))
        out += host().bytesOf(value.value.contents) + columnSeparator;
      out += rowSeparator;
    }
  } else {
    out = host().bytesOf(mine.result);
  }
  dispose(Mode::checked, mine.result);
  return out;
}

// Checks the raw side's result against the library's, and prints the outcome.
void checkRaw(const char* what, const char* procedure, const std::vector<std::string>& args,
              SQLHDBC dbc, const std::string& sql, const std::string& columnSeparator,
              const std::string& rowSeparator) {
  const std::string mine = libraryText(procedure, args, columnSeparator, rowSeparator);
  const std::string raw = bench::fetchText(dbc, sql, columnSeparator, rowSeparator);
  check(what, mine == raw && !raw.empty(),
        "raw and library give " + std::to_string(raw.size()) + " and " +
            std::to_string(mine.size()) + " bytes of values" +
            (mine == raw ? ", the same" : ", not the same"));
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
  if (want("lists")) {
    const std::vector<std::string> args = {kSqlite, "", "", q, "lists", "", ""};
    checkFloorAgrees("Execute", "FloorExecute", args);
    checkRaw("lists", "Execute", args, dbc, q, "\x1F", "\x1E");
    statementBench("lists: Execute \"lists\", 200000 x 5 (SQLite)", "Execute", "FloorExecute", args,
                   keptRows(dbc, q), {"< 1.3 (plain host)", "<= 1.1"});
  }
  if (want("scale")) scaleBench(dbc);
  if (want("text")) {
    const std::vector<std::string> args = {kSqlite, "", "", q, "", ",", "\r"};
    checkFloorAgrees("ReturnText", "FloorReturnText", args);
    checkRaw("text", "ReturnText", args, dbc, q, ",", "\r");
    auto joined = std::make_shared<std::string>();
    statementBench("text: ReturnText, 200000 x 5 (SQLite)", "ReturnText", "FloorReturnText", args,
                   {[=] { *joined = bench::fetchText(dbc, q, ",", "\r"); },
                    [=] { std::string().swap(*joined); }},
                   {"< 1.3", "<= 1.1"});
  }
  if (want("long")) {
    const std::string big = "select t from sw_bench_big";
    const std::vector<std::string> args = {kSqlite, "", "", big, "lists", "", ""};
    checkFloorAgrees("Execute", "FloorExecute", args);
    std::vector<char> buffer;  // made once, as a program of the user's own keeps it
    const std::size_t rawBytes = bench::readLong(dbc, big, buffer);
    const std::string mine = libraryText("Execute", args, "", "");
    check("long", mine.size() == rawBytes && mine == std::string(buffer.data(), rawBytes),
          "raw and library give " + std::to_string(rawBytes) + " and " +
              std::to_string(mine.size()) + " bytes" +
              (mine.size() == rawBytes ? "" : ", not the same"));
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
  if (want("select1")) {
    const std::vector<std::string> args = {kSqlite, "", "", "select 1", "lists", "", ""};
    checkFloorAgrees("Execute", "FloorExecute", args);
    checkRaw("select1", "Execute", args, dbc, "select 1", "\x1F", "\x1E");
    statementBench("select1: Execute of \"select 1\" (SQLite), per call", "Execute", "FloorExecute",
                   args, keptRows(dbc, "select 1"), {"<= 1.5 (lean host)", "<= 1.1"}, 500, "us");
  }
  if (want("blob")) {
    const std::string blob(16 << 20, 'b');
    const std::string ins = "insert into sw_bench_blob values (?)";
    {
      // What each side stored: the value's length, read back.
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
      check("blob", mine == raw && raw == static_cast<long>(blob.size()),
            "raw and library stored " + std::to_string(raw) + " and " + std::to_string(mine) +
                " bytes");
    }
    for (Mode m : modes) {
      setMode(m);
      const HostValue list = m == Mode::plain
                                 ? bench::plainDataList("????", blob.data(), blob.size())
                                 : host().list({host().data("????", blob)});
      std::vector<Argument> a = texts({kSqlite, "", "", ins});
      a.push_back(Argument::List(list.contents));
      auto emptied = [&](double s) {
        bench::exec(dbc, "delete from sw_bench_blob");
        return s;
      };
      const Goals goals{"< 1.1", "<= 1.1"};
      const auto t =
          measure(rounds, 1,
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
}

void threadsBench(const std::string& pw) {
  const std::vector<Argument> work =
      texts({"VessoryPg", "vessory", pw, "select 1 from pg_sleep(0.002)", "lists", "", ""});
  const int per = 50;
  auto fourThreads = [&](Mode m, const std::vector<Argument>& args, int calls) {
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
      ts.emplace_back([&] {
        for (int i = 0; i < calls; ++i) timedCall(m, lib(), "Execute", args);
      });
    for (auto& t : ts) t.join();
  };
  for (Mode m : {Mode::checked, Mode::lean}) {
    setMode(m);
    // The four connections are open before anything is timed: four callers
    // at once, each holding its connection long enough for the others to
    // need one of their own.
    fourThreads(
        m, texts({"VessoryPg", "vessory", pw, "select 1 from pg_sleep(0.3)", "lists", "", ""}), 1);
    std::vector<double> single, four;
    for (int r = 0; r < std::max(3, rounds); ++r) {
      single.push_back(bench::seconds([&] {
        for (int i = 0; i < per; ++i) timedCall(m, lib(), "Execute", work);
      }));
      four.push_back(bench::seconds([&] { fourThreads(m, work, per); }));
    }
    std::vector<double> speedUps;
    for (std::size_t i = 0; i < single.size(); ++i) speedUps.push_back(4 * single[i] / four[i]);
    const Range r = rangeOf(speedUps);
    std::printf("threads: four threads, .maxConnections 4 / one thread [%s host]\n", modeName(m));
    std::printf("  %8.1f calls/s vs %8.1f calls/s  ratio %.2f (%.2f-%.2f)  goal >= 3\n",
                4 * per / rangeOf(four).median, per / rangeOf(single).median, r.median, r.lo, r.hi);
    verdict("threads", "four threads/one thread", speedUps, ">= 3 (lean host)", m);
  }
  setMode(Mode::checked);
}

void postgresBenches() {
  if (!want("pooled") && !want("threads")) return;
  const std::string pw = vessory::postgresPassword();
  host().setLong("user.prefs_odbc.datasources.VessoryPg.maxConnections", 4);
  const std::vector<std::string> one = {"VessoryPg", "vessory", pw, "select 1", "lists", "", ""};
  const SQLHDBC dbc = pw.empty() ? SQL_NULL_HDBC : poolConnection(one);
  if (!dbc) {
    std::printf(
        "PostgreSQL not available (VESSORY_PG_PASSWORD_FILE): skipped pooled and threads\n");
    return;
  }
  if (want("pooled")) {
    checkFloorAgrees("Execute", "FloorExecute", one);
    checkRaw("pooled", "Execute", one, dbc, "select 1", "\x1F", "\x1E");
    statementBench("pooled: Execute of \"select 1\" (PostgreSQL), per call", "Execute",
                   "FloorExecute", one, keptRows(dbc, "select 1"), {"< 1.3", "<= 1.1"}, 200, "us");
    setMode(Mode::lean);
    const int n = 200, m = 20;
    const auto tp = Clock::now();
    for (int i = 0; i < n; ++i) timedCall(Mode::lean, lib(), "Execute", texts(one));
    const double pooled = since(tp) / n;
    const auto tc = Clock::now();
    for (int i = 0; i < m; ++i) {
      bench::OwnConnection c;
      c.open("VessoryPg", "vessory", pw);
      bench::fetchAll(c.dbc, "select 1");
    }
    const double each = since(tc) / m;
    std::printf("pooled: Execute of \"select 1\" / connect, run and disconnect [lean host]\n");
    std::printf("  %.3f ms vs %.3f ms  speed-up %.1fx  goal >= 100x\n", pooled * 1e3, each * 1e3,
                each / pooled);
    verdict("pooled: Execute of \"select 1\" / connect each time", "speed-up", {each / pooled},
            ">= 100 (lean host)", Mode::lean);
    setMode(Mode::checked);
  }
  if (want("threads")) threadsBench(pw);
}

}  // namespace

int main(int argc, char** argv) {
  static const char* const known[] = {"lists", "scale",   "text",   "long",
                                      "blob",  "select1", "pooled", "threads"};
  for (int i = 1; i < argc; ++i) {
    const std::string w = argv[i];
    if (w.rfind("--rounds=", 0) == 0) {
      rounds = std::max(1, std::atoi(w.c_str() + 9));
      continue;
    }
    if (w.rfind("--modes=", 0) == 0) {
      modes.clear();
      const std::string list = w.substr(8) + ",";
      for (std::size_t s = 0, e; (e = list.find(',', s)) != std::string::npos; s = e + 1) {
        const std::string name = list.substr(s, e - s);
        if (name == "checked") modes.push_back(Mode::checked);
        if (name == "lean") modes.push_back(Mode::lean);
        if (name == "plain") modes.push_back(Mode::plain);
      }
      continue;
    }
    if (std::find_if(std::begin(known), std::end(known), [&](const char* k) { return w == k; }) ==
        std::end(known)) {
      std::printf(
          "usage: sablewick_bench.exe [lists|scale|text|long|blob|select1|pooled|threads ...] "
          "[--modes=checked,lean,plain] [--rounds=N]\n");
      return 2;
    }
    wanted.push_back(w);
  }
  if (!lib().loaded() || !floorLib().loaded()) {
    std::printf("cannot load sablewick.dll or sablewick_floor.dll\n");
    return 1;
  }
  // The library's idle clock held still: an entry given back is always
  // within the validation window, so no timed call validates (the floor and
  // the raw side never do).
  stillTick = GetTickCount();
  ImportReplacement warm(lib().module(), "kernel32.dll", "GetTickCount",
                         reinterpret_cast<void*>(&heldTick));
  if (!warm) {
    std::printf("cannot hold sablewick.dll's idle clock still\n");
    return 1;
  }
  std::printf(
      "medians (range) over %d rounds; raw, floor and library interleaved on one connection\n",
      rounds);
  sqliteBenches();
  postgresBenches();
  setMode(Mode::lean);
  timedCall(Mode::lean, lib(), "DisconnectAll", {});
  std::printf(
      "summary: %d goals met, %d not met (%d of them undecided); %d checks of results passed, %d "
      "failed\n",
      passed, failed, undecided, checksPassed, checksFailed);
  return failed || checksFailed ? 1 : 0;
}
