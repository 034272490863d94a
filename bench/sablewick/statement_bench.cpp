// A statement procedure of the library against its floor and a raw side,
// in every host mode, and the checks that the three give the same result.
#include <windows.h>

#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "raw_odbc.h"
#include "timing.h"
#include "vessory/host.h"

using namespace vessory;

namespace sablewick_bench {

using bench::Clock;
using bench::since;

RawSide keptRows(SQLHDBC dbc, const std::string& sql) {
  auto rows = std::make_shared<bench::Rows>();
  return {[=] { bench::fetchRows(dbc, sql, *rows); }, [=] { bench::Rows().swap(*rows); }};
}

void statementBench(const char* what, const char* procedure, const char* floorProcedure,
                    const std::vector<std::string>& args, const RawSide& raw, Goals goals,
                    int perRound, const char* unit) {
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

}  // namespace sablewick_bench
