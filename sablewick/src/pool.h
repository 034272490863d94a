// The connection table: up to 16 ODBC connections kept open between calls
// and shared by all of the host's script threads. Every change that selects
// or fills an entry happens under the host semaphore "odbcConn"; an entry
// taken by a caller stays that caller's through its inUse mark while the
// caller runs statements outside the semaphore.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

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
  char password[kNameField];  // kept only to reopen (recycling); never shown
  std::int32_t inUse;         // 1 while one caller owns the entry
  std::int32_t lastUsed;      // calendar seconds when last given back
  std::int32_t openedAt;      // calendar seconds when opened
};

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

// Opens a connection outside the table. On failure the ODBC error text is
// appended to text and every handle allocated so far is freed.
std::optional<OpenedConnection> openConnection(const HostSession& session, const char* dataSource,
                                               const char* userName, const char* password,
                                               ValueHandle text) noexcept;

// Takes an idle entry of (dataSource, userName, password) or opens a new one
// within the data source's ".maxConnections", waiting up to 30 seconds and
// yielding to the host between passes. Gives the entry's index, marked in
// use; on failure nothing, with the reason (if any) appended to text.
std::optional<int> acquireConnection(const HostSession& session, const char* dataSource,
                                     const char* userName, const char* password,
                                     ValueHandle text) noexcept;

// Gives an owned entry back: lastUsed now, then inUse 0.
void releaseEntry(int index) noexcept;

// Closes the entry's connection and frees it (names and password emptied,
// inUse cleared). The caller holds the semaphore, or owns the entry.
void closeEntry(int index) noexcept;

// A statement attempt found its connection lost: close the entry it owns,
// under the semaphore, so that no one takes the freed entry in between.
void dropLostConnection(const HostSession& session, int index) noexcept;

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
