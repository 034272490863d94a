// What validating idle pool entries costs. Rounds of calls, interleaved in a
// rotating order, each side timed per call, medians and ranges printed:
//   hot      pooled Execute "select 1" per driver (entries hot, never
//            validated) against the raw statement on a connection of the
//            bench's own; with --before=DLL the same for another build of
//            sablewick.dll loaded beside this one (the commit before a change),
//            and the ratio of the two ratios
//   idle     per driver (SQLite, PostgreSQL, MariaDB): the pooled call when
//            every entry was idle past the validation window (the library's
//            idle clock is moved on by a second at each reading), the hot
//            call, and the raw round trip a validation makes (allocate,
//            "select 1", drop); the difference is one validation's cost
//   reset    per driver: the hot call with and without a .resetStatement
// The stand-in host runs without its checks (lean), as a production host.
// Usage: sablewick_validation_bench.exe [--before=PATH] [--rounds=N] [--calls=N]
#include <windows.h>

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "raw_odbc.h"
#include "timing.h"
#include "vessory/host.h"
#include "vessory/imports.h"
#include "vessory/server_password.h"

using namespace vessory;

namespace {

using bench::ratios;

Host& host() { return Host::instance(); }

struct Source {
  const char* name;
  const char* dataSource;
  std::string user, password;
};

// Seconds per call of n Execute calls through library, results disposed
// untimed.
double perCall(const Library& library, const std::vector<Argument>& args, int n) {
  double total = 0;
  for (int i = 0; i < n; ++i) {
    const auto t0 = bench::Clock::now();
    const CallOutcome o = library.call("Execute", args);
    total += bench::since(t0);
    if (o.ok() && host().isHandle(o.resultValue)) host().disposeHandle(o.resultValue);
  }
  return total / n;
}

double rawPerCall(SQLHDBC dbc, int n) {
  const auto t0 = bench::Clock::now();
  for (int i = 0; i < n; ++i) bench::fetchAll(dbc, "select 1");
  return bench::since(t0) / n;
}

// A validation's own work: allocate, "select 1", drop.
double roundTripPerCall(SQLHDBC dbc, int n) {
  static SQLCHAR probe[] = "select 1";
  const auto t0 = bench::Clock::now();
  for (int i = 0; i < n; ++i) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocStmt(dbc, &stmt);
    SQLExecDirect(stmt, probe, SQL_NTS);
    SQLFreeStmt(stmt, SQL_DROP);
  }
  return bench::since(t0) / n;
}

// The bench's own connection to the source; false, said so, when it cannot
// be had (a server without its password file, or not answering).
bool openRaw(const Source& s, bench::OwnConnection& raw) {
  if ((s.user.empty() || !s.password.empty()) && raw.open(s.dataSource, s.user, s.password))
    return true;
  std::printf("%s not available\n", s.name);
  return false;
}

std::vector<Argument> selectOne(const Source& s) {
  std::vector<Argument> a;
  for (const std::string& t :
       {std::string(s.dataSource), s.user, s.password, std::string("select 1"),
        std::string("lists"), std::string(), std::string()})
    a.push_back(Argument::Text(t));
  return a;
}

// The library's idle clock, a second later at each reading: every entry is
// idle past the window when a caller takes it.
DWORD idleTicks = 0;
DWORD WINAPI secondPerReading() { return idleTicks += 1000; }

void print(const char* what, const std::vector<double>& v, double scale, const char* unit) {
  const bench::Range r = bench::rangeOf(v);
  std::printf("  %-44s %9.2f %s  (%.2f .. %.2f)\n", what, r.median * scale, unit, r.lo * scale,
              r.hi * scale);
}

// Runs the sides of one measurement round after round, in a rotating order.
std::vector<std::vector<double>> interleave(const std::vector<std::function<double()>>& sides,
                                            int rounds) {
  std::vector<std::vector<double>> out(sides.size());
  for (int r = 0; r < rounds; ++r)
    for (std::size_t k = 0; k < sides.size(); ++k) {
      const std::size_t i = (k + r) % sides.size();
      out[i].push_back(sides[i]());
    }
  return out;
}

// A run's settings from the command line.
struct Options {
  std::string before;  // another build of sablewick.dll to compare with ("": none)
  int rounds = 21, calls = 200;
};

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--before=", 9) == 0) o.before = argv[i] + 9;
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) o.rounds = std::atoi(argv[i] + 9);
    if (std::strncmp(argv[i], "--calls=", 8) == 0) o.calls = std::atoi(argv[i] + 8);
  }
  return o;
}

// hot: the pooled call per driver against the raw statement, and against
// the build before when there is one.
void hotBench(const Library& now, const Library* old, const std::vector<Source>& sources,
              int rounds, int calls) {
  for (const Source& s : sources) {
    bench::OwnConnection raw;
    if (!openRaw(s, raw)) continue;
    const auto args = selectOne(s);
    perCall(now, args, 20);
    if (old) perCall(*old, args, 20);
    rawPerCall(raw.dbc, 20);
    std::vector<std::function<double()>> sides = {[&] { return perCall(now, args, calls); },
                                                  [&] { return rawPerCall(raw.dbc, calls); }};
    if (old) sides.push_back([&] { return perCall(*old, args, calls); });
    const auto t = interleave(sides, rounds);
    std::printf("hot: pooled Execute \"select 1\" on %s, %d rounds of %d calls [lean]\n", s.name,
                rounds, calls);
    print("this build", t[0], 1e6, "us");
    print("raw statement", t[1], 1e6, "us");
    print("ratio this build / raw", ratios(t[0], t[1]), 1, "x");
    if (old) {
      print("before", t[2], 1e6, "us");
      print("ratio before / raw", ratios(t[2], t[1]), 1, "x");
      const double a = bench::rangeOf(ratios(t[0], t[1])).median;
      const double b = bench::rangeOf(ratios(t[2], t[1])).median;
      std::printf("  ratio of the medians (this / before): %.3f  goal <= 1.05\n", a / b);
    }
  }
}

// idle: what one validation adds to the pooled call, per driver.
void idleBench(const Library& now, const std::vector<Source>& sources, int rounds, int calls) {
  std::printf("idle: one validation per driver, %d rounds of %d calls [lean]\n", rounds, calls);
  for (const Source& s : sources) {
    bench::OwnConnection raw;
    if (!openRaw(s, raw)) continue;
    const auto args = selectOne(s);
    perCall(now, args, 20);
    const auto t =
        interleave({[&] { return perCall(now, args, calls); },
                    [&] {
                      ImportReplacement clock(now.module(), "kernel32.dll", "GetTickCount",
                                              reinterpret_cast<void*>(&secondPerReading));
                      return perCall(now, args, calls);
                    },
                    [&] { return roundTripPerCall(raw.dbc, calls); }},
                   rounds);
    std::printf(" %s\n", s.name);
    print("hot pooled call", t[0], 1e6, "us");
    print("after idle (validated) pooled call", t[1], 1e6, "us");
    print("raw round trip (allocate, select 1, drop)", t[2], 1e6, "us");
    std::vector<double> cost;
    for (std::size_t i = 0; i < t[0].size(); ++i) cost.push_back(t[1][i] - t[0][i]);
    print("one validation (after idle - hot)", cost, 1e6, "us");
  }
}

// reset: what a data source's .resetStatement adds to each call when it is set.
void resetBench(const Library& now, const std::vector<Source>& sources, int rounds, int calls) {
  std::printf("reset: the hot call with .resetStatement set, %d rounds of %d calls [lean]\n",
              rounds, calls);
  const char* resets[] = {"pragma foreign_keys = off", "discard all",
                          "set session sql_mode = default, time_zone = default"};
  for (std::size_t k = 0; k < std::size(sources); ++k) {
    const Source& s = sources[k];
    bench::OwnConnection raw;
    if (!openRaw(s, raw)) continue;
    const auto args = selectOne(s);
    const std::string cell =
        std::string("user.prefs_odbc.datasources.") + s.dataSource + ".resetStatement";
    perCall(now, args, 20);
    const auto t = interleave({[&] {
                                 host().setLong(cell, 0);  // not a text: no reset
                                 return perCall(now, args, calls);
                               },
                               [&] {
                                 host().setText(cell, resets[k]);
                                 return perCall(now, args, calls);
                               }},
                              rounds);
    host().setLong(cell, 0);
    std::printf(" %s (%s)\n", s.name, resets[k]);
    print("hot pooled call", t[0], 1e6, "us");
    print("with the reset", t[1], 1e6, "us");
    std::vector<double> cost;
    for (std::size_t i = 0; i < t[0].size(); ++i) cost.push_back(t[1][i] - t[0][i]);
    print("the reset's cost", cost, 1e6, "us");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);
  const std::string& before = options.before;
  host().setChecks(false);
  Library now("sablewick.dll");
  std::unique_ptr<Library> old;
  if (!before.empty()) {
    old = std::make_unique<Library>(before);
    if (!old->loaded()) {
      std::printf("cannot load %s\n", before.c_str());
      return 1;
    }
  }
  const std::vector<Source> sources = {
      {"SQLite", "SablewickTest", "", ""},
      {"PostgreSQL", "VessoryPg", "vessory", vessory::postgresPassword()},
      {"MariaDB", "VessoryMaria", "vessory", vessory::mariadbPassword()}};
  for (const Source& s : sources)
    host().setLong(std::string("user.prefs_odbc.datasources.") + s.dataSource + ".maxConnections",
                   1);

  hotBench(now, old.get(), sources, options.rounds, options.calls);
  idleBench(now, sources, options.rounds, options.calls);
  resetBench(now, sources, options.rounds, options.calls);
  return 0;
}
