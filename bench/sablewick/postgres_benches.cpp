// The PostgreSQL benchmarks: the pooled call against the raw statement and
// against connecting each time, and four threads sharing four connections.
#include <windows.h>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "raw_odbc.h"
#include "timing.h"
#include "vessory/host.h"
#include "vessory/server_password.h"

using namespace vessory;

namespace sablewick_bench {

using bench::Clock;
using bench::Range;
using bench::rangeOf;
using bench::since;

namespace {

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

}  // namespace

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

}  // namespace sablewick_bench
