// Driver calls that may hold their caller without bound (a connect to a
// server that never speaks, a round trip to a frozen one, the close of a
// broken link): each runs on a thread of its own (extension/work_elsewhere.h)
// while the caller waits at most its bound, yielding to the host all along.
// A call the caller gave up on frees its handles when the driver returns,
// and keeps the library loaded until then.
#pragma once

#include <cstdint>

#include "extension/work_elsewhere.h"
#include "host_session.h"
#include "odbc_handles.h"
#include "pool.h"

namespace sablewick {

// How a bounded connect ended.
enum class ConnectWait { connected, failed, abandoned };

// SQLConnect on the allocated connection, waited for `seconds` plus
// kConnectGraceMs at most: the MariaDB driver (3.1) keeps no login time-out
// once the server accepted the TCP connection and never speaks. connected
// or failed: the owners keep the handles (failed: the diagnostic is on the
// connection). abandoned: the owners are emptied, and the thread frees the
// handles (and the connection, should it come) when the driver returns.
ConnectWait connectWithin(const HostSession& session, UniqueEnvironment& environment,
                          UniqueConnection& connection, const char* dataSource,
                          const char* userName, const char* password,
                          std::int32_t seconds) noexcept;

// How the check of an idle entry the caller owns ended.
enum class Checked { alive, dead, abandoned };

// validateConnection on the entry, waited for until the GetTickCount64
// reading `deadline`. abandoned: the entry stays in use, marked
// kDriverCallRunning, and counts towards its limit; its handles are closed
// when the round trip returns, and reapAbandoned frees it then. The caller
// lets its lease go without giving the entry back (EntryLease::abandon).
Checked validateWithin(const HostSession& session, int index, unsigned long long deadline) noexcept;

// How long the owner of a lost entry waits for its close.
constexpr unsigned kCloseWaitMs = 250;

// Closes the handles of an entry the caller owns and frees it (under the
// semaphore when it can be had). A close that takes longer than
// kCloseWaitMs goes on without the caller: the entry stays abandoned until
// it returns.
void closeOffThread(const HostSession& session, int index) noexcept;

// Stops waiting for a driver call on an entry the caller owns: the entry is
// marked abandoned (lastUsed now) before the worker can find itself left.
// False when the call ended meanwhile; the entry is then not marked.
bool abandonEntryCall(extension::WorkerCall& worker, ConnectionEntry& entry) noexcept;

// On the thread of an abandoned driver call, once the driver returned:
// closes the entry's connection and leaves the entry to reapAbandoned.
void closeAbandonedEntry(ConnectionEntry& entry) noexcept;

}  // namespace sablewick
