// A statement bounded by its data source's ".queryTimeout": SQLExecDirect on
// a thread of its own, SQLCancel from a further thread when the time-out
// expires (the MariaDB driver's cancel opens a connection of its own, and
// psqlODBC's sends a cancel request to the server: either may block on a
// frozen server), and the caller answers kCancelGraceMs later whatever the
// driver does.
#pragma once

#include <cstdint>

#include "host_session.h"
#include "odbc_handles.h"
#include "pool.h"

namespace sablewick {

// How long after the cancel the caller still waits for the statement.
constexpr unsigned kCancelGraceMs = 2000;

enum class TimedEnd {
  inTime,       // the statement returned within its time-out: rc is its answer
  afterCancel,  // it returned after the cancel (rc): the entry must not be given back
  abandoned,    // no answer: the statement handle and the entry are the threads' now
};

struct TimedExecution {
  TimedEnd end;
  SQLRETURN rc;
};

// Runs the statement text on stmt, a statement of entry `index`, which the
// caller owns; `seconds` is at least 1. abandoned: the caller lets go of the
// statement (UniqueStatement::handOver) and of the entry
// (EntryLease::abandon) without freeing either; the entry stays listed as
// abandoned until the driver returns, and is closed then.
TimedExecution executeWithin(const HostSession& session, int index, SQLHSTMT stmt, const char* sql,
                             std::int32_t seconds) noexcept;

// How a statement run by executeBounded ended.
struct BoundedExecution {
  SQLRETURN rc;           // the statement's answer (SQL_ERROR when abandoned)
  std::int32_t timedOut;  // the ".queryTimeout" it met, seconds; 0: it returned in time
  bool answered;          // false when abandoned: the driver never returned
};

// SQLExecDirect of sql on stmt, a statement of the lease's entry, bounded by
// executeWithin when the data source's ".queryTimeout" holds a long of at
// least 1, and by the driver alone otherwise (turns given to the host while
// it executes). After a time-out the entry must not be given back;
// abandoned, stmt and lease have let go of the statement and the entry.
BoundedExecution executeBounded(const HostSession& session, EntryLease& lease,
                                UniqueStatement& stmt, const char* sql);

// The text a statement that met its time-out ends with.
void formatTimeoutNote(char* buffer, std::size_t size, std::int32_t seconds,
                       bool answered) noexcept;

}  // namespace sablewick
