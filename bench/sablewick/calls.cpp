// Calling a procedure of sablewick.dll or of its floor in a host mode, and
// finding the pool's connection the floor and the raw side then use too.
#include <windows.h>

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"
#include "owners/kernel.h"
#include "plain_host.h"
#include "timing.h"
#include "vessory/host.h"
#include "vessory/imports.h"

using namespace vessory;

namespace sablewick_bench {

using bench::Clock;
using bench::since;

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

namespace {
bool reportedProblems = false;
}  // namespace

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

double timedCall(Mode mode, const Library& library, const char* name,
                 const std::vector<Argument>& args) {
  const Timed t = invoke(mode, library, name, args);
  dispose(mode, t.result);
  return t.seconds;
}

void setMode(Mode m) { host().setChecks(m == Mode::checked); }

namespace {

// --- the pool's connection, seen by watching sablewick.dll's SQLAllocStmt

using AllocStmt = SQLRETURN(SQL_API*)(SQLHDBC, SQLHSTMT*);
AllocStmt realAllocStmt = nullptr;
SQLHDBC seenConnection = SQL_NULL_HDBC;
SQLRETURN SQL_API watchAllocStmt(SQLHDBC dbc, SQLHSTMT* out) {
  seenConnection = dbc;
  return realAllocStmt(dbc, out);
}

}  // namespace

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

}  // namespace sablewick_bench
