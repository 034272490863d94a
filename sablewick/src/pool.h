// The connection table: up to 16 ODBC connections kept open between calls
// and shared by all of the host's script threads. Every choice of an entry
// happens under the host semaphore "odbcConn"; an entry taken by a caller
// stays that caller's through its inUse mark while the caller connects,
// validates and runs statements outside the semaphore.
#pragma once

#include <cassert>
#include <cstdint>
#include <ctime>
#include <optional>
#include <utility>

#include "error_text.h"
#include "host_session.h"
#include "settings.h"

namespace sablewick {

constexpr int kTableSize = 16;
constexpr std::size_t kNameField = 64;  // dataSource, userName, password: 63 characters

struct ConnectionEntry {
  SQLHENV environment;          // this connection's own environment; 0 = the entry is free
  SQLHDBC connection;           // the connected connection handle
  char dataSource[kNameField];  // the table's key, compared byte for byte
  char userName[kNameField];
  char password[kNameField];    // kept only to reopen (recycling); never shown
  std::int32_t inUse;           // 1 while one caller owns the entry
  std::int32_t lastUsed;        // calendar seconds when last given back
  std::int32_t openedAt;        // calendar seconds when opened
  std::uint32_t givenBackTick;  // GetTickCount (ms) when last given back: the idle clock
  std::int32_t abandoned;       // AbandonedStage: a driver call nobody waits for holds it
  std::int32_t commitRule;      // how a call's open work is committed (open_work.h); 0: not asked
};

// An entry whose driver call (a check, a close) the caller stopped waiting
// for stays in use and counts towards its data source's limit; the call's
// thread closes the handles when the driver returns, and the next pass
// under the semaphore frees the entry (reapAbandoned).
enum AbandonedStage : std::int32_t {
  kNotAbandoned = 0,
  kDriverCallRunning = 1,  // shown by ViewConnections as abandoned
  kHandlesClosed = 2,      // free at the next pass under the semaphore
};

// The longest a caller waits for the round trips that check idle entries,
// all of one acquisition together, in milliseconds.
constexpr unsigned kValidationBoundMs = 3000;

// An idle entry given back longer ago than this (milliseconds of the tick
// count) is validated by a round trip before a caller gets it; one given back
// within it is handed out as it is, so a hot connection costs nothing extra.
constexpr std::uint32_t kValidationWindowMs = 250;

// The login time-out of every connect, in seconds, when the data source's
// ".loginTimeout" holds no long value of at least 1.
constexpr std::int32_t kDefaultLoginTimeout = 5;
// The longest login time-out: a larger setting is taken as this. psqlODBC
// adds the seconds to a 32-bit calendar time, so a setting of some hundred
// million seconds has every connect fail at once with "timeout expired",
// and the MariaDB driver would hold its caller for as long as it said.
constexpr std::int32_t kMaxLoginTimeout = 15;

extern ConnectionEntry connectionTable[kTableSize];

struct OpenedConnection {
  SQLHENV environment;
  SQLHDBC connection;
};

// The lowest entry that is free (no connection, not reserved), or -1.
// Called under the semaphore.
int lowestFreeEntry() noexcept;

// True for an entry holding a connection that no caller owns.
bool isIdle(ConnectionEntry& entry) noexcept;

// Recycling: reserve a free entry (under the semaphore) for the same data
// source, user and password as `from`; later fill it with a new connection
// and give it back idle, or empty it when reopening failed.
void reserveEntry(int index, const ConnectionEntry& from) noexcept;
void fillReservedEntry(int index, const OpenedConnection& opened) noexcept;
void emptyReservedEntry(int index) noexcept;

// The library's clock: calendar seconds, as the entries store them.
std::int32_t now() noexcept;

// The margin over the login time-out a caller waits for the driver's own answer.
constexpr unsigned kConnectGraceMs = 1000;

// Opens a connection outside the table, with the data source's login time-out
// (".loginTimeout", seconds, at most kMaxLoginTimeout; kDefaultLoginTimeout
// without one), so that a
// server that accepts and never answers holds the caller for that long (and
// kConnectGraceMs) at most: then "{error} The data source NAME did not
// answer the login within N seconds.". On failure the ODBC error text is appended to text and every
// handle allocated so far is freed; *linkLost (when given) says whether the link broke during the
// connect (a lost state, as when the server ends a backend that is still starting), which a new
// attempt may overcome, unlike a refused login.
std::optional<OpenedConnection> openConnection(const HostSession& session, const char* dataSource,
                                               const char* userName, const char* password,
                                               ValueHandle text, bool* linkLost = nullptr) noexcept;

// Owns a table entry that acquireConnection marked in use for one caller.
// When the owner ends, on every path an exception's included, the entry is
// given back idle (lastUsed now), unless it was closed as lost before.
class EntryLease {
 public:
  EntryLease() noexcept = default;
  explicit EntryLease(int index) noexcept : index_(index) {}
  ~EntryLease() { giveBack(); }
  EntryLease(const EntryLease&) = delete;
  EntryLease& operator=(const EntryLease&) = delete;
  EntryLease(EntryLease&& other) noexcept : index_(std::exchange(other.index_, -1)) {}
  EntryLease& operator=(EntryLease&& other) noexcept;

  explicit operator bool() const noexcept { return index_ >= 0; }
  int index() const noexcept { return index_; }
  // The entry; the lease must hold one.
  const ConnectionEntry& entry() const noexcept {
    assert(index_ >= 0 && "an empty lease has no entry");
    return connectionTable[index_];
  }
  // Gives the entry back now: lastUsed now, then inUse 0.
  void giveBack() noexcept;
  // The connection is lost: lastUsed now, then the entry is closed. The
  // close runs on a thread of its own (a broken link's may block): the
  // caller waits kCloseWaitMs at most, then leaves the entry abandoned.
  void closeLost(const HostSession& session) noexcept;
  // The entry stays in use, abandoned to a driver call that frees it.
  void abandon() noexcept { index_ = -1; }

 private:
  int index_ = -1;  // -1: no entry
};

// When an idle entry is validated before it is handed out.
enum class Validation {
  afterWindow,  // when it was given back longer than kValidationWindowMs ago
  always,       // every time (Connect: "true" only after a round trip)
};

// Takes an idle entry of (dataSource, userName, password) or opens a new one
// within the data source's ".maxConnections", waiting up to 30 seconds and
// yielding to the host between passes. The semaphore is held only to choose:
// an idle entry is marked in use and validated outside it (a dead one is
// closed and the choice made again); a free entry is reserved (names set,
// marked in use, no connection yet: it counts towards the limit, and no
// Disconnect or DisconnectAll closes it) and its connection opened outside
// it, so no caller waits for another caller's connect or round trip. Gives
// the entry, marked in use; on failure an empty lease, with the reason
// appended to text (after 30 seconds: that no connection became free), and
// *linkLost as openConnection sets it when opening failed.
EntryLease acquireConnection(const HostSession& session, const char* dataSource,
                             const char* userName, const char* password, ValueHandle text,
                             bool* linkLost = nullptr,
                             Validation validation = Validation::afterWindow) noexcept;

// A round trip on the connection ("select 1"): true when the server answered.
// psqlODBC answers SQL_ATTR_CONNECTION_DEAD from what it last saw, so only a
// statement tells a connection the server closed while it was idle.
bool validateConnection(SQLHDBC connection) noexcept;

// True for an entry reserved for a connection being opened (no handles yet,
// marked in use). Read under the semaphore.
bool isReserved(ConnectionEntry& entry) noexcept;

// Closes the entry's connection and frees it (names and password emptied,
// inUse cleared). The caller holds the semaphore, or owns the entry.
void closeEntry(int index) noexcept;

// SQLDisconnect, SQLFreeConnect, SQLFreeEnv; their results are not looked at.
void closeConnectionHandles(SQLHENV environment, SQLHDBC connection) noexcept;
// Frees the entry without touching its handles (closed already).
void emptyEntry(ConnectionEntry& e) noexcept;
std::int32_t abandonedStage(ConnectionEntry& e) noexcept;
void setAbandonedStage(ConnectionEntry& e, std::int32_t stage) noexcept;
// Frees the entries whose abandoned driver call returned. Under the semaphore.
void reapAbandoned() noexcept;
// A name into a table field, cut at 63 characters.
void copyName(char (&field)[kNameField], const char* value) noexcept;

// Closes every idle connection of one data source under the semaphore; gives
// the number closed (0 when the semaphore could not be taken).
int closeDataSource(const HostSession& session, const char* dataSource) noexcept;

// Closes every connection that is not in use, under the semaphore; entries
// in use keep running. Gives the number closed.
int closeAll(const HostSession& session) noexcept;

}  // namespace sablewick
