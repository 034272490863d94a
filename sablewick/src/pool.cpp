// The connection table and the rules by which callers take, open and close
// its entries.
#include "pool.h"

#include <atomic>
#include <cstdio>
#include <cstring>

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

void copyName(char (&field)[kNameField], const char* value) noexcept {
  std::strncpy(field, value, kNameField - 1);
  field[kNameField - 1] = '\0';
}

void forget(char (&field)[kNameField]) noexcept { SecureZeroMemory(field, kNameField); }

void appendf(const HostSession& session, ValueHandle text, const char* format, const char* a,
             const char* b = "") noexcept {
  char line[512];
  std::snprintf(line, sizeof line, format, a, b);
  extension::pushstringonhandle(session.host, line, text);
}

}  // namespace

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
  ConnectionEntry& e = connectionTable[index];
  e.connection = opened.connection;
  e.openedAt = e.lastUsed = now();
  e.environment = opened.environment;
  storeMark(e, 0);
}

void emptyReservedEntry(int index) noexcept {
  ConnectionEntry& e = connectionTable[index];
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

std::optional<std::int32_t> readSetting(const HostSession& session, const char* dataSource,
                                        const char* key) noexcept {
  char path[128];
  const int n =
      std::snprintf(path, sizeof path, "user.prefs_odbc.datasources.%s%s", dataSource, key);
  if (n < 0 || n >= static_cast<int>(sizeof path)) return std::nullopt;
  const HostString hostPath = extension::makeHostString(path);
  extension::UniqueValue value(session.host, session.root);
  session.host->getTableValue(session.root, &hostPath, value.put());
  if (value.get().typeCode != kTypeLong) return std::nullopt;
  return static_cast<std::int32_t>(value.get().contents);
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
  auto sqlText = [](const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); };
  if (!succeeded(SQLConnect(dbc, sqlText(dataSource), SQL_NTS, sqlText(userName), SQL_NTS,
                            sqlText(password), SQL_NTS))) {
    const StatementOutcome verdict = reportOdbcError(session.host, env, dbc, SQL_NULL_HSTMT, text);
    if (linkLost) *linkLost = verdict == StatementOutcome::connectionLost;
    return std::nullopt;
  }
  return OpenedConnection{environment.release(), connection.release()};
}

EntryLease acquireConnection(const HostSession& session, const char* dataSource,
                             const char* userName, const char* password, ValueHandle text,
                             bool* linkLost) noexcept {
  // The wait runs on the tick count, which no change of the system time
  // moves. Its start is read only after a pass that found nothing, so a
  // caller served at once reads no clock here at all.
  std::optional<ULONGLONG> start;
  for (;;) {
    if (!lockPool(session)) {
      appendLockFailure(session, text);
      return EntryLease();
    }
    int count = 0;
    for (int i = 0; i < kTableSize; ++i) {
      ConnectionEntry& e = connectionTable[i];
      if (std::strcmp(e.dataSource, dataSource) != 0) continue;
      if (!e.environment) {
        // Reserved by the cleaner, which reopens it outside the semaphore:
        // it holds a connection again soon, so it counts already.
        if (loadMark(e)) ++count;
        continue;
      }
      ++count;
      if (!loadMark(e) && std::strcmp(e.userName, userName) == 0 &&
          std::strcmp(e.password, password) == 0) {
        storeMark(e, 1);
        unlockPool(session);
        return EntryLease(i);
      }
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
    if (count < *limit && freeIndex >= 0) {
      const std::optional<OpenedConnection> opened =
          openConnection(session, dataSource, userName, password, text, linkLost);
      if (!opened) {
        unlockPool(session);
        return EntryLease();
      }
      ConnectionEntry& e = connectionTable[freeIndex];
      copyName(e.dataSource, dataSource);
      copyName(e.userName, userName);
      copyName(e.password, password);
      storeMark(e, 1);
      e.connection = opened->connection;
      e.openedAt = now();
      e.environment = opened->environment;
      unlockPool(session);
      return EntryLease(freeIndex);
    }
    unlockPool(session);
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
  storeMark(e, 0);
}

namespace {
// Closes the handles and empties the entry. The entry becomes free only when
// both environment and mark are 0, and the mark is cleared last: a thread
// that picks the entry up afterwards is never disturbed by this one.
void closeHandles(ConnectionEntry& e) noexcept {
  SQLDisconnect(e.connection);
  SQLFreeConnect(e.connection);
  SQLFreeEnv(e.environment);
  e.dataSource[0] = '\0';
  forget(e.userName);
  forget(e.password);
  e.connection = SQL_NULL_HDBC;
  e.environment = SQL_NULL_HENV;
  storeMark(e, 0);
}
}  // namespace

void closeEntry(int index) noexcept { closeHandles(connectionTable[index]); }

void EntryLease::closeLost(const HostSession& session) noexcept {
  if (index_ < 0) return;
  const int index = std::exchange(index_, -1);
  connectionTable[index].lastUsed = now();
  // The entry is the caller's, so it is closed even when the semaphore cannot
  // be had; the mark, cleared last, keeps others off it until then.
  const bool locked = lockPool(session);
  closeEntry(index);
  if (locked) unlockPool(session);
}

int closeDataSource(const HostSession& session, const char* dataSource) noexcept {
  if (!lockPool(session)) return 0;  // the table is never changed without the semaphore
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
