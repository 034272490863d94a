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
};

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

// How a bounded connect ended.
enum class ConnectWait { connected, failed, abandoned };
// The margin over the login time-out a caller waits for the driver's own answer.
constexpr unsigned kConnectGraceMs = 1000;

// SQLConnect on the allocated connection, run on a thread of its own that
// the caller waits for `seconds` plus kConnectGraceMs at most: the MariaDB
// driver (3.1) keeps no login time-out once the server accepted the TCP
// connection and never speaks. The caller yields to the host every
// extension::kYieldSliceMs while it waits, as every other wait of the library does,
// so a host that runs one script thread at a time goes on running its
// others meanwhile. connected or failed: the owners keep the
// handles (failed: the diagnostic is on the connection). abandoned: the
// owners are emptied, and the thread frees the handles (and the connection,
// should it come) when the driver returns; it keeps the library loaded
// until then.
ConnectWait connectWithin(const HostSession& session, UniqueEnvironment& environment,
                          UniqueConnection& connection, const char* dataSource,
                          const char* userName, const char* password,
                          std::int32_t seconds) noexcept;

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
  // The connection is lost: lastUsed now, then the entry is closed under
  // the semaphore so that no one takes the freed entry in between.
  void closeLost(const HostSession& session) noexcept;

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

// Closes every idle connection of one data source under the semaphore; gives
// the number closed (0 when the semaphore could not be taken).
int closeDataSource(const HostSession& session, const char* dataSource) noexcept;

// Closes every connection that is not in use, under the semaphore; entries
// in use keep running. Gives the number closed.
int closeAll(const HostSession& session) noexcept;

// Reads "user.prefs_odbc.datasources.<dataSource><key>" as a "long".
std::optional<std::int32_t> readSetting(const HostSession& session, const char* dataSource,
                                        const char* key) noexcept;

}  // namespace sablewick
