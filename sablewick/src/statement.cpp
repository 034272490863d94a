// runStatement: one attempt at a statement on a pooled connection. Bounded
// columns are bound once and filled by each fetch; long columns are read
// with SQLGetData into one buffer per column that survives from row to row
// and only grows. Every value is delivered whole, at the length the driver
// gives. Asynchronous calls that are still executing are repeated after a
// turn for the host's other threads.
#include "statement.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "column_values.h"
#include "columns.h"
#include "pool.h"

namespace sablewick {

namespace {

constexpr SQLSMALLINT kMaxColumns = 200;
constexpr std::size_t kFlushAt = 64 * 1024;

class Attempt {
 public:
  Attempt(const HostSession& session, const StatementRequest& request, ValueHandle text,
          HostValue* resultList, std::uint32_t* rowsAdded)
      : session_(session),
        request_(request),
        text_(text),
        resultList_(resultList),
        rowsAdded_(rowsAdded) {}

  AttemptResult run() {
    AttemptResult result;
    bool linkLost = false;
    lease_ = acquireConnection(session_, request_.dataSource, request_.userName, request_.password,
                               text_, &linkLost);
    if (!lease_) {
      // A connect whose link broke ran nothing: it is tried again.
      if (linkLost) result.outcome = StatementOutcome::connectionLost;
      return result;
    }
    env_ = lease_.entry().environment;
    dbc_ = lease_.entry().connection;
    result.outcome = execute();
    result.lost = lost_;
    flush();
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
    flush();
    return reportFailure(session_.host, env_, dbc_, onStatement ? stmt_.get() : SQL_NULL_HSTMT,
                         text_, lost_, sent_);
  }
  void append(const char* s) {
    flush();
    extension::pushstringonhandle(session_.host, s, text_);
  }
  // Form text collects rows here and hands them to the host in large runs:
  // one host call per value and separator would cost more than the fetch.
  void collect(std::string_view bytes) {
    pending_.append(bytes);
    if (pending_.size() >= kFlushAt) flush();
  }
  void flush() {
    extension::pushbytesonhandle(session_.host, pending_.data(), pending_.size(), text_);
    pending_.clear();
  }

  StatementOutcome execute() {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!succeeded(SQLAllocStmt(dbc_, &stmt)))
      return report(false);  // nothing was sent: a lost connection is tried again
    stmt_.reset(stmt);
    SQLSetStmtOption(stmt, SQL_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON);  // ignored by sync drivers
    SQLCHAR* sql = reinterpret_cast<SQLCHAR*>(const_cast<char*>(request_.statement));
    // From here on the statement may have reached the server: whatever
    // fails, it is never sent again.
    sent_ = true;
    if (!succeeded(whileExecuting(session_, [&] { return SQLExecDirect(stmt, sql, SQL_NTS); })))
      return report();
    SQLSMALLINT columns = 0;
    if (!succeeded(whileExecuting(session_, [&] { return SQLNumResultCols(stmt, &columns); }))) {
      report();
      return StatementOutcome::failed;
    }
    return columns == 0 ? finishUpdate() : readRows(columns);
  }

  StatementOutcome finishUpdate() {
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
    append(message);
    if (!succeeded(SQLTransact(env_, dbc_, SQL_COMMIT))) {
      // The commit's diagnostic belongs to the connection; asking with the
      // statement handle as well would only find the statement's (none).
      report(false);
      return StatementOutcome::failed;
    }
    return StatementOutcome::done;
  }

  StatementOutcome describe(SQLSMALLINT count) {
    columns_.resize(count);
    bool anyLong = false;
    for (SQLSMALLINT i = 0; i < count; ++i) {
      Column& c = columns_[i];
      SQLCHAR name[32] = {};
      SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      const SQLUSMALLINT number = i + 1;
      if (!succeeded(whileExecuting(session_, [&] {
            return SQLDescribeCol(stmt_.get(), number, name, sizeof name, &nameLength, &type, &size,
                                  &digits, &nullable);
          }))) {
        report();
        return StatementOutcome::failed;
      }
      name[sizeof name - 1] = '\0';
      const char* columnName = reinterpret_cast<const char*>(name);
      const long length = columnBufferLength(type, size, columnName);
      if (anyLong || length == kLongColumn) {
        // Once one column is read with SQLGetData, every later one must be.
        anyLong = true;
        c.mode = type == SQL_LONGVARBINARY ? ColumnMode::longBinary : ColumnMode::longText;
      } else {
        c.bound.assign(static_cast<std::size_t>(length) + 1, '\0');
        c.boundLength = length;
        if (!succeeded(SQLBindCol(stmt_.get(), number, SQL_C_CHAR, c.bound.data(), length,
                                  &c.indicator))) {
          report();
          return StatementOutcome::failed;
        }
      }
      if (request_.form == ResultForm::records) c.name = extension::makeHostString(columnName);
    }
    // A record may keep one item per name (what a host does with two columns
    // of one name is its own business): the distinct names are its least size.
    rowMinimum_ = 0;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      bool repeated = false;
      for (std::size_t j = 0; j < i && request_.form == ResultForm::records && !repeated; ++j)
        repeated = extension::hostStringView(columns_[j].name) ==
                   extension::hostStringView(columns_[i].name);
      if (!repeated) ++rowMinimum_;
    }
    return StatementOutcome::done;
  }

  // Gives the row's values to the text or to a new row value; false when the
  // host could not make a row or a value.
  bool deliverRow() {
    const bool text = request_.form == ResultForm::text;
    extension::UniqueValue row(session_.host, session_.root);
    if (!text) {
      // newList answers nothing: a row the host could not make has no handle.
      session_.host->newList(session_.root, row.put(), request_.form == ResultForm::records);
      if (!extension::handedBack(row.get())) return false;
    }
    for (Column& c : columns_) {
      const ColumnValue value = valueOf(c);
      if (text) {
        // A binary value goes in whole, zero bytes and all: the text has a
        // length, and a value cut at its first zero would be cut silently.
        collect(value.bytes);
        collect(request_.columnSeparator);
        continue;
      }
      // A long value read straight into a handle of its own goes in that one.
      const extension::UniqueHandle own = std::move(c.ready);
      const HostValue item = own ? HostValue{value.binary ? kTypeData : kTypeText, own.get()}
                                 : fillItem(session_, value, c);
      if (!item.contents) return false;
      const bool named = request_.form == ResultForm::records;
      session_.host->addListItem(session_.root, &row.get(), named ? &c.name : nullptr, &item);
    }
    if (text) {
      collect(request_.rowSeparator);
      return true;
    }
    // addListItem answers nothing either: the row's size tells whether every
    // value went in (one call a row; the rows themselves are counted once,
    // at the end, by the procedure).
    std::uint32_t values = 0;
    session_.host->getListSize(session_.root, &row.get(), &values);
    if (values < rowMinimum_) return false;
    session_.host->addListItem(session_.root, resultList_, nullptr, &row.get());
    if (rowsAdded_) ++*rowsAdded_;
    return true;
  }

  StatementOutcome readRows(SQLSMALLINT count) {
    if (count > kMaxColumns) {
      char message[96];
      std::snprintf(message, sizeof message,
                    "{error} The result has %d columns; at most %d can be read.", count,
                    kMaxColumns);
      append(message);
      return StatementOutcome::failed;
    }
    if (describe(count) != StatementOutcome::done) return StatementOutcome::failed;
    for (;;) {
      const SQLRETURN rc = whileExecuting(session_, [&] { return SQLFetch(stmt_.get()); });
      if (rc == SQL_NO_DATA_FOUND) return StatementOutcome::done;
      if (!succeeded(rc)) {
        report();
        return StatementOutcome::failed;
      }
      for (SQLSMALLINT i = 0; i < count; ++i) {
        if (!succeeded(readValue(i))) {
          report();
          return StatementOutcome::failed;
        }
      }
      if (!deliverRow()) {
        // The result cannot be whole: the procedure answers false for it.
        extension::noteLostPiece();
        return StatementOutcome::failed;
      }
    }
  }

  // Completes column i's value after a fetch: long columns are read, and a
  // bound value the fetch had to cut (longer than its type's text, as
  // SQLite's undeclared sizes allow) is read again whole.
  SQLRETURN readValue(SQLSMALLINT i) {
    Column& c = columns_[i];
    const SQLUSMALLINT number = static_cast<SQLUSMALLINT>(i + 1);
    c.ready.reset();
    const bool binary = c.mode == ColumnMode::longBinary;
    const DirectValue direct{&c.ready, binary ? std::size_t{4} : 0};
    const DirectValue* into = request_.form == ResultForm::text ? nullptr : &direct;
    if (c.mode != ColumnMode::bound)
      return readPieces(session_, stmt_.get(), number, !binary, c.pieces, c.indicator, c.received,
                        into);
    c.spilled = c.indicator == SQL_NO_TOTAL || c.indicator >= c.boundLength;
    if (!c.spilled) return SQL_SUCCESS;
    return readPieces(session_, stmt_.get(), number, true, c.pieces, c.indicator, c.received, into);
  }

  const HostSession& session_;
  const StatementRequest& request_;
  ValueHandle text_;
  HostValue* resultList_;
  std::uint32_t* rowsAdded_;
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool lost_ = false;             // a failure found the connection gone
  bool sent_ = false;             // the statement may have reached the server
  std::uint32_t rowMinimum_ = 0;  // values a row must hold once built
  std::string pending_;           // form text: bytes not yet in text_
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
