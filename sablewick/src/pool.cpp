// The connection table and the rules by which callers take, open and close
// its entries.
#include "pool.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <algorithm>

#include "bounded_driver_calls.h"
#include "owners/kernel.h"
#include "parameters.h"

namespace sablewick {

ConnectionEntry connectionTable[kTableSize];

namespace {

// How long a caller waits for a connection, in milliseconds of the tick count.
constexpr ULONGLONG kWaitMilliseconds = 30 * 1000;
// 1970-01-01, the calendar's epoch, in the file time's 100-ns units since 1601.
constexpr std::uint64_t kCalendarEpoch = 116444736000000000ull;
constexpr std::uint64_t kFileTimePerSecond = 10000000ull;

// Entries are read by other threads under the semaphore while their owner
// gives them back without it; the mark is stored last, with release order,
// so a thread that sees it clear also sees the entry's other fields.
void storeMark(ConnectionEntry& e, std::int32_t value) noexcept {
  std::atomic_ref<std::int32_t>(e.inUse).store(value, std::memory_order_release);
}
std::int32_t loadMark(ConnectionEntry& e) noexcept {
  return std::atomic_ref<std::int32_t>(e.inUse).load(std::memory_order_acquire);
}

void forget(char (&field)[kNameField]) noexcept { SecureZeroMemory(field, kNameField); }

void appendf(const HostSession& session, ValueHandle text, const char* format, const char* a,
             const char* b = "") noexcept {
  char line[512];
  std::snprintf(line, sizeof line, format, a, b);
  extension::pushstringonhandle(session.host, line, text);
}

}  // namespace

void copyName(char (&field)[kNameField], const char* value) noexcept {
  std::strncpy(field, value, kNameField - 1);
  field[kNameField - 1] = '\0';
}

int lowestFreeEntry() noexcept {
  for (int i = 0; i < kTableSize; ++i) {
    ConnectionEntry& e = connectionTable[i];
    if (!e.environment && !loadMark(e)) return i;
  }
  return -1;
}

bool isIdle(ConnectionEntry& e) noexcept { return e.environment && !loadMark(e); }

void reserveEntry(int index, const ConnectionEntry& from) noexcept {
  ConnectionEntry& e = connectionTable[index];
  std::memcpy(e.dataSource, from.dataSource, kNameField);
  std::memcpy(e.userName, from.userName, kNameField);
  std::memcpy(e.password, from.password, kNameField);
  storeMark(e, 1);
}

void fillReservedEntry(int index, const OpenedConnection& opened) noexcept {
  assert(index >= 0 && index < kTableSize);
  ConnectionEntry& e = connectionTable[index];
  assert(isReserved(e) && "only a reserved entry is filled");
  e.connection = opened.connection;
  e.openedAt = e.lastUsed = now();
  e.givenBackTick = GetTickCount();
  e.environment = opened.environment;
  storeMark(e, 0);
}

void emptyReservedEntry(int index) noexcept {
  assert(index >= 0 && index < kTableSize);
  ConnectionEntry& e = connectionTable[index];
  assert(isReserved(e) && "only a reserved entry is emptied");
  e.dataSource[0] = '\0';
  forget(e.userName);
  forget(e.password);
  storeMark(e, 0);
}

// The library reads only the platform's cheap clocks: std::time reads the
// time-zone file on every call under Wine (5 to 6 microseconds), the file
// time costs about a tenth of one and gives the same calendar seconds.
// Tests give the library clocks of their own by replacing these two imports.
std::int32_t now() noexcept {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  const std::uint64_t t = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<std::int32_t>((t - kCalendarEpoch) / kFileTimePerSecond);
}

std::optional<OpenedConnection> openConnection(const HostSession& session, const char* dataSource,
                                               const char* userName, const char* password,
                                               ValueHandle text, bool* linkLost) noexcept {
  SQLHENV env = SQL_NULL_HENV;
  if (!succeeded(SQLAllocEnv(&env))) {
    reportOdbcError(session.host, SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT, text);
    return std::nullopt;
  }
  UniqueEnvironment environment(env);
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!succeeded(SQLAllocConnect(env, &dbc))) {
    reportOdbcError(session.host, env, SQL_NULL_HDBC, SQL_NULL_HSTMT, text);
    return std::nullopt;
  }
  UniqueConnection connection(dbc);
  // Without a time-out neither server driver returns from a server that
  // accepts the connection and never speaks. A driver that does not know the
  // option answers with an error, and connects as before.
  const std::optional<std::int32_t> setting = readSetting(session, dataSource, ".loginTimeout");
  const std::int32_t seconds =
      setting && *setting > 0 ? std::min(*setting, kMaxLoginTimeout) : kDefaultLoginTimeout;
  SQLSetConnectOption(dbc, SQL_LOGIN_TIMEOUT, static_cast<SQLULEN>(seconds));
  const ConnectWait wait =
      connectWithin(session, environment, connection, dataSource, userName, password, seconds);
  if (wait == ConnectWait::abandoned) {
    char count[32];
    std::snprintf(count, sizeof count, "%ld second%s", static_cast<long>(seconds),
                  seconds == 1 ? "" : "s");
    appendf(session, text, "{error} The data source %s did not answer the login within %s.",
            dataSource, count);
    return std::nullopt;
  }
  if (wait == ConnectWait::failed) {
    const StatementOutcome verdict = reportOdbcError(session.host, env, dbc, SQL_NULL_HSTMT, text);
    if (linkLost) *linkLost = verdict == StatementOutcome::connectionLost;
    return std::nullopt;
  }
  return OpenedConnection{environment.handOver(), connection.handOver()};
}

bool validateConnection(SQLHDBC connection) noexcept {
  SQLHSTMT handle = SQL_NULL_HSTMT;
  if (!succeeded(SQLAllocStmt(connection, &handle))) return false;
  const UniqueStatement stmt(handle);
  static SQLCHAR probe[] = "select 1";
  return succeeded(SQLExecDirect(handle, probe, SQL_NTS));
}

bool isReserved(ConnectionEntry& e) noexcept { return !e.environment && loadMark(e); }

namespace {

// Frees a reservation whose connect failed, under the semaphore (names are
// written only there); without it the entry, still the caller's, is freed all
// the same: the mark, cleared last, keeps others off it until then.
void dropReservation(const HostSession& session, int index) noexcept {
  const bool locked = lockPool(session);
  emptyReservedEntry(index);
  if (locked) unlockPool(session);
}

// Whether an idle entry taken for a caller has to prove itself first.
bool needsValidation(const ConnectionEntry& e, Validation validation) noexcept {
  return validation == Validation::always || GetTickCount() - e.givenBackTick > kValidationWindowMs;
}

// What one acquisition pass found, under the semaphore.
struct PassChoice {
  int count = 0;   // entries of the data source, in use, idle or reserved
  int taken = -1;  // the idle entry of the login, now marked in use, or -1
};

// Scans the table for the login's idle entry and counts the data source's
// entries. Once a check went unanswered (`unanswered`), only entries that
// need no check are taken. Under the semaphore.
PassChoice scanEntries(const char* dataSource, const char* userName, const char* password,
                       Validation validation, bool unanswered) noexcept {
  PassChoice choice;
  for (int i = 0; i < kTableSize && choice.taken < 0; ++i) {
    ConnectionEntry& e = connectionTable[i];
    if (std::strcmp(e.dataSource, dataSource) != 0) continue;
    if (!e.environment) {
      // Reserved for a connection being opened outside the semaphore (by
      // another caller or the cleaner): it holds one soon, so it counts.
      if (loadMark(e)) ++choice.count;
      continue;
    }
    ++choice.count;
    if (!loadMark(e) && std::strcmp(e.userName, userName) == 0 &&
        std::strcmp(e.password, password) == 0 && !(unanswered && needsValidation(e, validation))) {
      storeMark(e, 1);
      choice.taken = i;
    }
  }
  return choice;
}

// Opens a connection into the free entry, reserved for the login and the
// semaphore released first. Gives the entry, or an empty lease (the reason
// in text) with the reservation dropped.
EntryLease openIntoEntry(const HostSession& session, int index, const char* dataSource,
                         const char* userName, const char* password, ValueHandle text,
                         bool* linkLost) noexcept {
  ConnectionEntry& e = connectionTable[index];
  copyName(e.dataSource, dataSource);
  copyName(e.userName, userName);
  copyName(e.password, password);
  storeMark(e, 1);
  unlockPool(session);
  const std::optional<OpenedConnection> opened =
      openConnection(session, dataSource, userName, password, text, linkLost);
  if (!opened) {
    dropReservation(session, index);
    return EntryLease();
  }
  // The caller's own entry: the handles go in without the semaphore, the
  // environment last (it is what makes the entry hold a connection).
  e.connection = opened->connection;
  e.openedAt = now();
  std::atomic_ref<SQLHENV>(e.environment).store(opened->environment, std::memory_order_release);
  return EntryLease(index);
}

}  // namespace

EntryLease acquireConnection(const HostSession& session, const char* dataSource,
                             const char* userName, const char* password, ValueHandle text,
                             bool* linkLost, Validation validation) noexcept {
  // The wait runs on the tick count, which no change of the system time
  // moves. Its start is read only after a pass that found nothing, so a
  // caller served at once reads no wait clock here at all.
  std::optional<ULONGLONG> start;
  // Set at the first check of an idle entry: every check of this call ends by then.
  std::optional<ULONGLONG> validationDeadline;
  bool unanswered = false;  // a check went unanswered: the server is not speaking
  for (;;) {
    if (!lockPool(session)) {
      appendLockFailure(session, text);
      return EntryLease();
    }
    reapAbandoned();
    const PassChoice choice = scanEntries(dataSource, userName, password, validation, unanswered);
    if (choice.taken >= 0) {
      unlockPool(session);
      EntryLease lease(choice.taken);
      if (!needsValidation(lease.entry(), validation)) return lease;
      // One bound for all the checks of this acquisition.
      if (!validationDeadline) validationDeadline = GetTickCount64() + kValidationBoundMs;
      const Checked checked = validateWithin(session, choice.taken, *validationDeadline);
      if (checked == Checked::alive) return lease;
      // Dead while idle: nothing was sent on it for this caller. It is
      // closed, and the choice is made again at once (the table changed).
      if (checked == Checked::dead) lease.closeLost(session);
      // Unanswered: the entry stays the check's until the driver returns;
      // the choice is made again, among the entries that need no check.
      if (checked == Checked::abandoned) {
        lease.abandon();
        unanswered = true;
      }
      continue;
    }
    // Without a limit no connection may be opened, and none will become
    // allowed by waiting: say so at once rather than after 30 silent seconds.
    const std::optional<std::int32_t> limit = readSetting(session, dataSource, ".maxConnections");
    if (!limit) {
      unlockPool(session);
      appendf(session, text,
              "{error} No connection limit is set for the data source %s "
              "(user.prefs_odbc.datasources.%s.maxConnections).",
              dataSource, dataSource);
      return EntryLease();
    }
    const int freeIndex = lowestFreeEntry();
    if (choice.count < *limit && freeIndex >= 0)
      return openIntoEntry(session, freeIndex, dataSource, userName, password, text, linkLost);
    unlockPool(session);
    if (unanswered) {
      // A server that leaves the check unanswered answers no other call
      // either: waiting for a free entry would hold the caller in vain.
      char bound[32];
      std::snprintf(bound, sizeof bound, "%u seconds", kValidationBoundMs / 1000);
      appendf(session, text,
              "{error} The data source %s did not answer a pooled connection's check within %s.",
              dataSource, bound);
      return EntryLease();
    }
    yieldToHost(session);
    const ULONGLONG t = GetTickCount64();
    if (!start)
      start = t;
    else if (t - *start >= kWaitMilliseconds)
      break;
  }
  // An empty result would read as "no rows": the script is told it waited.
  appendf(session, text,
          "{error} No connection to the data source %s became free within 30 seconds.", dataSource);
  return EntryLease();
}

EntryLease& EntryLease::operator=(EntryLease&& other) noexcept {
  if (this != &other) {
    giveBack();
    index_ = std::exchange(other.index_, -1);
  }
  return *this;
}

void EntryLease::giveBack() noexcept {
  if (index_ < 0) return;
  ConnectionEntry& e = connectionTable[std::exchange(index_, -1)];
  e.lastUsed = now();
  e.givenBackTick = GetTickCount();
  storeMark(e, 0);
}

void closeConnectionHandles(SQLHENV environment, SQLHDBC connection) noexcept {
  SQLDisconnect(connection);
  SQLFreeConnect(connection);
  SQLFreeEnv(environment);
}

// The entry becomes free only when both environment and mark are 0, and the
// mark is cleared last: a thread that picks the entry up afterwards is never
// disturbed by this one.
void emptyEntry(ConnectionEntry& e) noexcept {
  e.dataSource[0] = '\0';
  forget(e.userName);
  forget(e.password);
  e.connection = SQL_NULL_HDBC;
  e.environment = SQL_NULL_HENV;
  e.commitRule = 0;  // the next connection may have another driver
  std::atomic_ref<std::int32_t>(e.abandoned).store(kNotAbandoned, std::memory_order_relaxed);
  storeMark(e, 0);
}

std::int32_t abandonedStage(ConnectionEntry& e) noexcept {
  return std::atomic_ref<std::int32_t>(e.abandoned).load(std::memory_order_acquire);
}

void setAbandonedStage(ConnectionEntry& e, std::int32_t stage) noexcept {
  std::atomic_ref<std::int32_t>(e.abandoned).store(stage, std::memory_order_release);
}

void reapAbandoned() noexcept {
  for (ConnectionEntry& e : connectionTable)
    if (abandonedStage(e) == kHandlesClosed) emptyEntry(e);
}

void closeEntry(int index) noexcept {
  assert(index >= 0 && index < kTableSize && connectionTable[index].environment);
  ConnectionEntry& e = connectionTable[index];
  closeConnectionHandles(e.environment, e.connection);
  emptyEntry(e);
}

void EntryLease::closeLost(const HostSession& session) noexcept {
  if (index_ < 0) return;
  const int index = std::exchange(index_, -1);
  connectionTable[index].lastUsed = now();
  closeOffThread(session, index);
}

int closeDataSource(const HostSession& session, const char* dataSource) noexcept {
  if (!lockPool(session)) return 0;  // the table is never changed without the semaphore
  reapAbandoned();
  int closed = 0;
  for (int i = 0; i < kTableSize; ++i) {
    ConnectionEntry& e = connectionTable[i];
    if (isIdle(e) && std::strcmp(e.dataSource, dataSource) == 0) {
      closeEntry(i);
      ++closed;
    }
  }
  unlockPool(session);
  return closed;
}

int closeAll(const HostSession& session) noexcept {
  if (!lockPool(session)) return 0;
  reapAbandoned();
  int closed = 0;
  for (int i = 0; i < kTableSize; ++i) {
    ConnectionEntry& e = connectionTable[i];
    if (isIdle(e)) {
      closeEntry(i);
      ++closed;
    }
  }
  unlockPool(session);
  return closed;
}

}  // namespace sablewick
