// The statement's thread, its cancel's thread, and the caller's bounded wait
// for both. Whichever thread ends last with the caller gone closes the
// entry: the statement's thread when the statement never answered, the
// cancel's when only the cancel did not.
#include "timed_execution.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "bounded_driver_calls.h"
#include "column_values.h"
#include "settings.h"

namespace sablewick {

namespace {

// Drops the statement, then closes the entry as abandoned.
void closeAbandoned(int index, SQLHSTMT stmt) noexcept {
  SQLFreeStmt(stmt, SQL_DROP);
  closeAbandonedEntry(connectionTable[index]);
}

struct CancelRun final : extension::OffThreadWork {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  int index = -1;
  owners::UniqueKernelHandle ended;  // set when the cancel returned
  bool closeAfter = false;           // the statement ended and the caller left: close it all
  void run() noexcept override {
    SQLCancel(stmt);
    SetEvent(ended.get());
  }
  void afterCallerLeft() noexcept override {
    if (closeAfter) closeAbandoned(index, stmt);
  }
};

struct StatementRun final : extension::OffThreadWork {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  int index = -1;
  std::unique_ptr<char[]> sql;  // a copy: the caller's may be gone when the driver reads it
  owners::UniqueKernelHandle cancelled;  // the cancel's end, when one was started
  SQLRETURN rc = SQL_ERROR;
  void run() noexcept override {
    rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(sql.get()), SQL_NTS);
  }
  void afterCallerLeft() noexcept override {
    // The cancel may still be in the driver with this statement's handle.
    if (cancelled) WaitForSingleObject(cancelled.get(), INFINITE);
    closeAbandoned(index, stmt);
  }
};

}  // namespace

TimedExecution executeWithin(const HostSession& session, int index, SQLHSTMT stmt, const char* sql,
                             std::int32_t seconds) noexcept {
  ConnectionEntry& entry = connectionTable[index];
  auto yield = [&] { yieldToHost(session); };
  auto* run = new (std::nothrow) StatementRun;
  extension::OffThread<StatementRun> statement(run);
  const std::size_t length = std::strlen(sql);
  if (run) {
    run->stmt = stmt;
    run->index = index;
    run->sql.reset(new (std::nothrow) char[length + 1]);
    if (run->sql) std::memcpy(run->sql.get(), sql, length + 1);
  }
  if (!run || !run->sql || !statement.start()) {
    // No thread to spare: the statement runs here, bounded by the driver alone.
    SQLCHAR* text = reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql));
    return {TimedEnd::inTime, SQLExecDirect(stmt, text, SQL_NTS)};
  }
  const ULONGLONG expiry = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000u;
  if (statement.waitUntil(expiry, yield)) return {TimedEnd::inTime, run->rc};

  auto* cancel = new (std::nothrow) CancelRun;
  extension::OffThread<CancelRun> canceller(cancel);
  if (cancel) {
    cancel->stmt = stmt;
    cancel->index = index;
    cancel->ended.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE copy = nullptr;
    if (cancel->ended &&
        DuplicateHandle(GetCurrentProcess(), cancel->ended.get(), GetCurrentProcess(), &copy, 0,
                        FALSE, DUPLICATE_SAME_ACCESS)) {
      // Read by the statement's thread only once the caller left it.
      run->cancelled.reset(copy);
      if (!canceller.start()) run->cancelled.reset();
    }
  }
  const ULONGLONG graceEnd = GetTickCount64() + kCancelGraceMs;
  if (!statement.waitUntil(graceEnd, yield) && abandonEntryCall(statement, entry))
    return {TimedEnd::abandoned, SQL_ERROR};  // the statement's thread closes it all
  // The statement answered; its handle is free once the cancel returned too.
  if (run->cancelled && !canceller.waitUntil(graceEnd, yield)) {
    cancel->closeAfter = true;  // seen by the cancel's thread once it is left
    if (abandonEntryCall(canceller, entry)) return {TimedEnd::abandoned, SQL_ERROR};
  }
  return {TimedEnd::afterCancel, run->rc};
}

BoundedExecution executeBounded(const HostSession& session, EntryLease& lease,
                                UniqueStatement& stmt, const char* sql) {
  const std::optional<std::int32_t> limit =
      readSetting(session, lease.entry().dataSource, ".queryTimeout");
  if (!limit || *limit < 1) {
    SQLCHAR* text = reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql));
    return {whileExecuting(session, [&] { return SQLExecDirect(stmt.get(), text, SQL_NTS); }), 0,
            true};
  }
  const TimedExecution t = executeWithin(session, lease.index(), stmt.get(), sql, *limit);
  if (t.end == TimedEnd::inTime) return {t.rc, 0, true};
  if (t.end == TimedEnd::abandoned) {
    stmt.handOver();
    lease.abandon();
  }
  return {t.rc, *limit, t.end != TimedEnd::abandoned};
}

void formatTimeoutNote(char* buffer, std::size_t size, std::int32_t seconds,
                       bool answered) noexcept {
  std::snprintf(buffer, size,
                "{error} The statement did not end within its time-out of %ld second%s "
                "(.queryTimeout) and was cancelled%s; it may have run, and it is not sent again.",
                static_cast<long>(seconds), seconds == 1 ? "" : "s",
                answered ? "" : ", without an answer from the driver");
}

}  // namespace sablewick
