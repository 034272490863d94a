// What the files of sablewick_bench share: the host modes and calling a
// procedure in one (calls.cpp), measuring round by round and the report
// (measure.cpp), the verdicts and checks (verdicts.cpp), a statement
// procedure against its floor and a raw side (statement_bench.cpp), the
// run's options (bench.cpp) and the benchmarks themselves.
#pragma once

#include <windows.h>

#include <sql.h>
#include <sqlext.h>

#include <functional>
#include <string>
#include <vector>

#include "vessory/host.h"

namespace sablewick_bench {

// --- calling a procedure in a host mode (calls.cpp)

enum class Mode { checked, lean, plain };
const char* modeName(Mode m);

vessory::Host& host();
vessory::Library& lib();
vessory::Library& floorLib();

// The result handle of one call (0 when none) and the seconds the call took.
struct Timed {
  ValueHandle result = 0;
  double seconds = 0;
};

Timed invoke(Mode mode, const vessory::Library& library, const char* name,
             const std::vector<vessory::Argument>& args);
void dispose(Mode mode, ValueHandle h);
std::vector<vessory::Argument> texts(const std::vector<std::string>& t);
// Times one call and disposes of its result untimed.
double timedCall(Mode mode, const vessory::Library& library, const char* name,
                 const std::vector<vessory::Argument>& args);
void setMode(Mode m);

// Runs the statement through Execute once and gives the connection it ran
// on, which the floor then uses too.
SQLHDBC poolConnection(const std::vector<std::string>& executeArgs);

// --- the run's options (bench.cpp)

extern std::vector<std::string> wanted;  // benchmarks named on the command line; empty: all
extern int rounds;
extern std::vector<Mode> modes;
bool want(const char* name);

// --- verdicts: one line per goal, one per check, and the summary (verdicts.cpp)

extern int passed, failed, checksPassed, checksFailed;
extern int undecided;

// Whether a goal judged on host `mode` is decided by the per-round ratios:
// its bound lies outside their median's 95 % interval (a goal judged on
// another host is decided here).
bool decided(const std::vector<double>& perRound, const char* goalText, Mode mode);
// The verdict of a goal on per-round ratios measured on host `mode` over
// `roundsRun` rounds (nothing when the goal is judged on another host).
void verdict(const char* what, const char* ratioName, const std::vector<double>& perRound,
             const char* goalText, Mode mode);
// The check of one side's result against the library's.
void check(const char* what, bool ok, const std::string& detail);

// --- measuring and reporting (measure.cpp)

struct Goals {
  const char* overRaw;    // the library / raw goal, e.g. "< 1.3" ("" for none)
  const char* overFloor;  // the library / floor goal
};

// Runs every variant `calls` times per round, one call of each in turn in
// an order rotated from call to call, after one round that is not counted.
// Gives each variant's time per round.
std::vector<std::vector<double>> interleave(int rounds, int calls,
                                            const std::vector<std::function<double()>>& variants);
// interleave() over `rounds` rounds of raw, floor and library (variants 0,
// 1, 2), then more rounds while a goal judged on host `mode` is undecided,
// up to kMostRounds.
std::vector<std::vector<double>> measure(int rounds, int calls,
                                         const std::vector<std::function<double()>>& variants,
                                         Goals goals, Mode mode);
// unit: seconds per call are shown in this unit ("s", "ms" or "us"), each
// round's time divided by perRound calls.
void report(const char* what, Mode mode, const std::vector<std::vector<double>>& t, Goals goals,
            const char* unit = "s", int perRound = 1);

// --- a statement procedure against its floor and a raw side (statement_bench.cpp)

// A raw side: `untimed` frees what the previous call kept (as the library's
// results are disposed untimed), then `timed` does the work and keeps its
// result.
struct RawSide {
  std::function<void()> timed;
  std::function<void()> untimed = [] {};
};

// A raw side fetching sql's rows and keeping them, as a user's program would.
RawSide keptRows(SQLHDBC dbc, const std::string& sql);
// A statement procedure and its floor against a raw side, in every mode.
void statementBench(const char* what, const char* procedure, const char* floorProcedure,
                    const std::vector<std::string>& args, const RawSide& raw, Goals goals,
                    int perRound = 1, const char* unit = "s");
// The same result from the library and its floor (checked host), so that
// the floor does the library's work.
void checkFloorAgrees(const char* procedure, const char* floorProcedure,
                      const std::vector<std::string>& args);
// The library's result (checked host) as one text: a list's rows of values,
// each value followed by columnSeparator and each row by rowSeparator; a
// text result as it is.
std::string libraryText(const char* procedure, const std::vector<std::string>& args,
                        const std::string& columnSeparator, const std::string& rowSeparator);
// Checks the raw side's result against the library's, and prints the outcome.
void checkRaw(const char* what, const char* procedure, const std::vector<std::string>& args,
              SQLHDBC dbc, const std::string& sql, const std::string& columnSeparator,
              const std::string& rowSeparator);

// --- the benchmarks, each running those the command line wants

void sqliteBenches();    // lists, scale, text, long, select1, blob (sqlite_benches.cpp)
void postgresBenches();  // pooled, threads (postgres_benches.cpp)

}  // namespace sablewick_bench
