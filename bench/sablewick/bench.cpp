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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "vessory/host.h"
#include "vessory/imports.h"

using namespace vessory;

namespace sablewick_bench {

std::vector<std::string> wanted;
int rounds = 5;
bool want(const char* name) {
  return wanted.empty() || std::find(wanted.begin(), wanted.end(), name) != wanted.end();
}
std::vector<Mode> modes = {Mode::checked, Mode::lean, Mode::plain};

}  // namespace sablewick_bench

namespace {

// --- the library's idle clock, held still for the whole run

DWORD stillTick = 0;
DWORD WINAPI heldTick() { return stillTick; }

}  // namespace

using namespace sablewick_bench;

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
