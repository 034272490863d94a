// runStatement: one attempt at a statement on a pooled connection, from
// taking the entry to the last row. Bounded columns are bound once and
// filled by each fetch; long columns are read with SQLGetData into one
// buffer per column that survives from row to row and only grows. Every
// value is delivered whole, at the length the driver gives. Asynchronous
// calls that are still executing are repeated after a turn for the host's
// other threads.
#include "statement.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "attempt_text.h"
#include "column_values.h"
#include "open_work.h"
#include "pool.h"
#include "result_columns.h"
#include "row_delivery.h"
#include "timed_execution.h"

namespace sablewick {

namespace {

class Attempt {
 public:
  Attempt(const HostSession& session, const StatementRequest& request, ValueHandle text,
          HostValue* resultList, std::uint32_t* rowsAdded)
      : session_(session),
        request_(request),
        text_(session.host, text),
        rows_{request, text_, resultList, rowsAdded} {}

  AttemptResult run() {
    AttemptResult result;
    bool linkLost = false;
    lease_ = acquireConnection(session_, request_.dataSource, request_.userName, request_.password,
                               text_.handle(), &linkLost);
    if (!lease_) {
      // A connect whose link broke ran nothing: it is tried again.
      if (linkLost) result.outcome = StatementOutcome::connectionLost;
      return result;
    }
    env_ = lease_.entry().environment;
    dbc_ = lease_.entry().connection;
    result.outcome = execute();
    if (timedOut_) {
      char note[192];
      formatTimeoutNote(note, sizeof note, timedOut_, answered_);
      text_.append(note);
      result.outcome = StatementOutcome::failed;
      lost_ = true;  // the library gave up waiting on this connection once: it is closed
    }
    // Whatever the statement left open ends with the call, also after a
    // failure (an aborted transaction would fail every later statement).
    if (sent_ && !lost_ && !commit()) result.outcome = StatementOutcome::failed;
    result.lost = lost_;
    text_.flush();
    result.entry = std::move(lease_);
    return result;
  }

 private:
  // Reports the failure of the last call (on the statement, or on the
  // connection alone when there is no statement or the call was the
  // commit) and decides whether the connection is lost: by the state, or by
  // the driver's word. connectionLost when it is and nothing was sent yet;
  // once the statement was sent a lost link is said to be so, and failed.
  StatementOutcome report(bool onStatement = true) {
    text_.flush();
    return reportFailure(session_.host, env_, dbc_, onStatement ? stmt_.get() : SQL_NULL_HSTMT,
                         text_.handle(), lost_, sent_);
  }

  // Commits what the call left open. A failed commit leaves the
  // connection's transaction unknown: the entry is closed.
  bool commit() {
    Diagnostic failure;
    if (commitOpenWork(session_, commitRuleOf(connectionTable[lease_.index()]), env_, dbc_,
                       stmt_.get(), request_.statement, rowCounts_, &failure))
      return true;
    text_.flush();
    appendDiagnostic(session_.host, failure, text_.handle());
    text_.append(kCommitFailed);
    lost_ = true;
    return false;
  }

  StatementOutcome execute() {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!succeeded(SQLAllocStmt(dbc_, &stmt)))
      return report(false);  // nothing was sent: a lost connection is tried again
    stmt_.reset(stmt);
    SQLSetStmtOption(stmt, SQL_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON);  // ignored by sync drivers
    // From here on the statement may have reached the server: whatever
    // fails, it is never sent again. After a time-out the entry is never
    // given back (the library gave up waiting on it once).
    sent_ = true;
    const BoundedExecution executed = executeBounded(session_, lease_, stmt_, request_.statement);
    timedOut_ = executed.timedOut;
    answered_ = executed.answered;
    if (!answered_) return StatementOutcome::failed;  // abandoned to its thread
    if (!succeeded(executed.rc)) return report();
    SQLSMALLINT columns = 0;
    if (!succeeded(whileExecuting(session_, [&] { return SQLNumResultCols(stmt, &columns); }))) {
      report();
      return StatementOutcome::failed;
    }
    const StatementOutcome first = columns == 0 ? rowMessage() : readRows(columns);
    return first == StatementOutcome::done ? drainLaterResults() : first;
  }

  // Reads the results after the first to their end, so that the connection
  // is in step for the next caller (an unread result is one way a MariaDB
  // link gets out of step). Their row counts are committed with the first;
  // their rows are not delivered, and the text says so. A failure in a
  // later result leaves the connection's state unknown: the entry is closed.
  StatementOutcome drainLaterResults() {
    int undelivered = 0;
    for (;;) {
      const SQLRETURN rc = whileExecuting(session_, [&] { return SQLMoreResults(stmt_.get()); });
      if (rc == SQL_NO_DATA_FOUND) break;
      SQLSMALLINT columns = 0;
      if (!succeeded(rc) || !succeeded(whileExecuting(session_, [&] {
            return SQLNumResultCols(stmt_.get(), &columns);
          }))) {
        report();
        lost_ = true;
        return StatementOutcome::failed;
      }
      if (columns > 0)
        ++undelivered;  // the next SQLMoreResults discards its rows
      else
        rowCounts_ = true;
    }
    if (undelivered == 0) return StatementOutcome::done;
    char message[160];
    std::snprintf(message, sizeof message,
                  "{error} The statement gave %d more result set%s after the first; only the "
                  "first was delivered.",
                  undelivered, undelivered == 1 ? "" : "s");
    text_.append(message);
    return StatementOutcome::failed;
  }

  // A first result without rows: its row count (committed at the end of
  // the call, as every row count is).
  StatementOutcome rowMessage() {
    rowCounts_ = true;
    SQLLEN rows = 0;
    if (!succeeded(SQLRowCount(stmt_.get(), &rows))) {
      report();
      return StatementOutcome::failed;
    }
    char message[48];
    if (rows > 0)
      std::snprintf(message, sizeof message, "%ld rows affected.", static_cast<long>(rows));
    else
      std::snprintf(message, sizeof message, "Operation successful.");
    text_.append(message);
    return StatementOutcome::done;
  }

  StatementOutcome readRows(SQLSMALLINT count) {
    if (count > kMaxColumns) {
      char message[96];
      std::snprintf(message, sizeof message,
                    "{error} The result has %d columns; at most %d can be read.", count,
                    kMaxColumns);
      text_.append(message);
      return StatementOutcome::failed;
    }
    if (!succeeded(describeColumns(session_, stmt_.get(), count, request_.form, columns_))) {
      report();
      return StatementOutcome::failed;
    }
    for (;;) {
      const SQLRETURN rc = whileExecuting(session_, [&] { return SQLFetch(stmt_.get()); });
      if (rc == SQL_NO_DATA_FOUND) return StatementOutcome::done;
      if (!succeeded(rc)) {
        report();
        return StatementOutcome::failed;
      }
      for (SQLSMALLINT i = 0; i < count; ++i) {
        if (!succeeded(readValue(session_, stmt_.get(), request_.form, columns_, i))) {
          report();
          return StatementOutcome::failed;
        }
      }
      if (!deliverRow(session_, rows_, columns_)) {
        // The result cannot be whole: the procedure answers false for it.
        extension::noteLostPiece();
        return StatementOutcome::failed;
      }
    }
  }

  const HostSession& session_;
  const StatementRequest& request_;
  AttemptText text_;
  const RowDestination rows_;
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool lost_ = false;          // the connection is gone or cannot be trusted: it is closed
  bool sent_ = false;          // the statement may have reached the server
  bool rowCounts_ = false;     // a result of the statement was a row count
  std::int32_t timedOut_ = 0;  // the ".queryTimeout" the statement met, seconds
  bool answered_ = true;       // the driver returned from the timed-out statement
  // Destroyed in reverse order, also when an exception ends the attempt: the
  // statement is dropped first, then the column buffers are freed, and only
  // then does the entry go back to the table.
  EntryLease lease_;
  std::vector<Column> columns_;
  UniqueStatement stmt_;
};

}  // namespace

AttemptResult runStatement(const HostSession& session, const StatementRequest& request,
                           ValueHandle text, HostValue* resultList, std::uint32_t* rowsAdded) {
  return Attempt(session, request, text, resultList, rowsAdded).run();
}

}  // namespace sablewick
