// Shared pieces of sablewick's tests.
#include "support.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "owners/kernel.h"
#include "vessory/server_password.h"

namespace sablewick_test {

// Loads sablewick.dll on first use, keeps that one copy for the process, and gives tests the ways
// to call it and control its surroundings. Calls by name go through callText, which checks the
// outcome and hands it on; execute, run and viewConnections build on it, while DirectCall fills a
// parameter block itself and calls the export. The two clock classes redirect a module's time
// imports to functions that read file-level atomics, so objects of the same class share one time.
// Outcomes own a result that somebody must dispose of, and text has to be read out before that.
vessory::Library& library() {
  static vessory::Library lib("sablewick.dll");
  return lib;
}

// Each export takes two four-byte stdcall arguments, the parameter block and the service table, so
// 8 bytes come off the stack however many texts are passed.
vessory::CallOutcome callText(const std::string& procedure, const std::vector<std::string>& args) {
  std::vector<vessory::Argument> arguments;
  for (const std::string& a : args) arguments.push_back(vessory::Argument::Text(a));
  vessory::CallOutcome outcome = library().call(procedure, arguments);
  EXPECT_CLEAN(outcome);
  EXPECT_TRUE(outcome.ok()) << procedure << " returned false";
  EXPECT_EQ(8u, outcome.argumentBytesRemoved) << procedure << " must remove its two arguments";
  return outcome;
}

namespace {
std::atomic<unsigned long long> frozenFileTime{0};  // in file-time units (100 ns)
std::atomic<int> calendarReads{0};

void WINAPI fileTimeFrozen(LPFILETIME ft) {
  ++calendarReads;
  ULARGE_INTEGER t;
  t.QuadPart = frozenFileTime.load();
  ft->dwLowDateTime = t.LowPart;
  ft->dwHighDateTime = t.HighPart;
}
}  // namespace

// The import is replaced before the start time is stored, so the library should not be running
// calls meanwhile. Zeroing the counter last drops readings made before the freeze was complete.
FrozenCalendar::FrozenCalendar(HMODULE module)
    : replacement_(module, "kernel32.dll", "GetSystemTimeAsFileTime",
                   reinterpret_cast<void*>(&fileTimeFrozen)) {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  frozenFileTime = ULARGE_INTEGER{{ft.dwLowDateTime, ft.dwHighDateTime}}.QuadPart;
  calendarReads = 0;
}

FrozenCalendar::~FrozenCalendar() = default;

// One second is 10,000,000 units of 100 ns, so advance(3) adds 30,000,000. A negative count wraps
// in unsigned arithmetic and so moves the time back.
void FrozenCalendar::advance(int seconds) { frozenFileTime += 10'000'000ULL * seconds; }

int FrozenCalendar::reads() const { return calendarReads.load(); }

namespace {
std::atomic<DWORD> idleTicks{0};
DWORD WINAPI frozenTicks() { return idleTicks.load(); }
}  // namespace

IdleClock::IdleClock(HMODULE module)
    : replacement_(module, "kernel32.dll", "GetTickCount", reinterpret_cast<void*>(&frozenTicks)) {
  idleTicks = GetTickCount();
}

IdleClock::~IdleClock() = default;

// The sum wraps at 32 bits, as the real tick count does.
void IdleClock::advance(unsigned milliseconds) { idleTicks += milliseconds; }

// The PgBouncer backends set postgres as well, so they get the same user and password as the
// direct one; SQLite gets empty texts.
std::string Backend::user() const { return postgres || mariadb ? "vessory" : ""; }
std::string Backend::password() const {
  if (postgres) return vessory::postgresPassword();
  if (mariadb) return vessory::mariadbPassword();
  return "";
}

const Backend& sqliteBackend() {
  static const Backend b{"SQLite", "SablewickTest", false};
  return b;
}
const Backend& postgresBackend() {
  static const Backend b{"PostgreSQL", "VessoryPg", true};
  return b;
}
// The flags are positional: postgres, mariadb, pooler.
const Backend& mariadbBackend() {
  static const Backend b{"MariaDB", "VessoryMaria", false, true};
  return b;
}
const Backend& pgbouncerBackend() {
  static const Backend b{"PgBouncerTransaction", "VessoryPgBouncer", true, false, true};
  return b;
}
const Backend& pgbouncerSessionBackend() {
  static const Backend b{"PgBouncerSession", "VessoryPgBouncerSession", true, false, true};
  return b;
}

bool missingAllowed(const std::string& part) {
  // Commas around both list and name make only whole entries match: in "postgres,mariadb" the part
  // "maria" is not found. Blanks are not trimmed, so "postgres, mariadb" does not allow mariadb.
  const char* list = std::getenv("VESSORY_ALLOW_MISSING");
  if (list && ("," + std::string(list) + ",").find("," + part + ",") != std::string::npos)
    return true;
  // The pooler stands in front of PostgreSQL: without the server it has nothing to pool.
  return part == "pgbouncer" && missingAllowed("postgres");
}

// Both macros return from this function only, so a caller must return right after it, as in
// "return missingServer(...)".
void missingServer(const std::string& part, const std::string& why) {
  if (missingAllowed(part)) GTEST_SKIP() << why;
  FAIL() << why;
}

// The block points into this object's own args, not the caller's texts. Changing args afterwards,
// or using a copy of the object, would leave pointers to the wrong strings.
DirectCall::DirectCall(const std::vector<std::string>& texts) : args(texts) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    block.paramData[i] = reinterpret_cast<std::uintptr_t>(args[i].data());
    block.paramLength[i] = static_cast<std::uint32_t>(args[i].size());
  }
}

bool DirectCall::run(const char* procedure, const HostServices* table) {
  using Procedure = std::uint32_t(__stdcall*)(ProcCallBlock*, const HostServices*);
  const auto call = owners::exportOf<Procedure>(library().module(), procedure);
  EXPECT_NE(nullptr, call) << procedure;
  // Only the low byte carries the answer: 0x100 counts as false. An export that was not found also
  // gives false.
  return call && (call(&block, table) & 0xFF) != 0;
}

void setLimit(const std::string& dataSource, int maxConnections) {
  vessory::Host::instance().setLong("user.prefs_odbc.datasources." + dataSource + ".maxConnections",
                                    maxConnections);
}

void SablewickTest::TearDown() {
  // Called directly rather than through callText, so a false answer does not fail the test here.
  vessory::CallOutcome o = library().call("DisconnectAll", {});
  EXPECT_CLEAN(o);
  vessory::HostTest::TearDown();
}

vessory::CallOutcome execute(const Backend& b, const std::string& sql, const std::string& form,
                             const std::string& columnSep, const std::string& rowSep) {
  return callText("Execute", {b.dataSource, b.user(), b.password(), sql, form, columnSep, rowSep});
}

void run(const Backend& b, const std::string& sql) {
  vessory::CallOutcome o = execute(b, sql);
  const std::string d = vessory::describeResult(o);
  vessory::disposeResult(o);
  // A failed statement shows up as "{error}" in the result text, even when the call itself
  // returned true.
  EXPECT_EQ(std::string::npos, d.find("{error}")) << sql << "\n" << d;
}

std::string insertBlob(const Backend& b, const std::string& sql,
                       const std::vector<HostValue>& items) {
  const HostValue list = vessory::Host::instance().list(items);
  vessory::CallOutcome o = library().call(
      "InsertBlob", {vessory::Argument::Text(b.dataSource), vessory::Argument::Text(b.user()),
                     vessory::Argument::Text(b.password()), vessory::Argument::Text(sql),
                     vessory::Argument::List(list.contents)});
  EXPECT_CLEAN(o);
  // The text is copied out before the result and then the list are disposed of. Error texts are
  // returned too, for the caller to judge.
  std::string text = vessory::resultText(o);
  vessory::disposeResult(o);
  vessory::Host::instance().dispose(list);
  return text;
}

std::string describeAndFree(const vessory::CallOutcome& outcome) {
  std::string d = vessory::describeResult(outcome);
  vessory::disposeResult(outcome);
  return d;
}

std::string viewConnections() {
  vessory::CallOutcome o = callText("ViewConnections", {});
  std::string text = vessory::resultText(o);
  vessory::disposeResult(o);
  return text;
}

int openEntries() {
  const std::string view = viewConnections();
  int n = 0;
  // Counts the " - " separators in the listing; restarting one character past each hit keeps the
  // search moving, and an empty listing gives 0.
  for (std::size_t at = view.find(" - "); at != std::string::npos; at = view.find(" - ", at + 1))
    ++n;
  return n;
}

}  // namespace sablewick_test
