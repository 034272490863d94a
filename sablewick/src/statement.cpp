// runStatement: one attempt at a statement on a pooled connection. Bounded
// columns are bound once and filled by each fetch; long columns are read in
// 8192-byte pieces into one buffer per column that survives from row to row
// and only grows. Asynchronous calls that are still executing are repeated
// after a turn for the host's other threads.
#include "statement.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "columns.h"
#include "pool.h"

namespace sablewick {

namespace {

constexpr SQLSMALLINT kMaxColumns = 200;
constexpr std::size_t kPiece = 8192;
constexpr std::string_view kNull = "NULL";
constexpr std::size_t kFlushAt = 64 * 1024;

template <class Call>
SQLRETURN whileExecuting(const HostSession& session, Call call) {
  SQLRETURN rc = call();
  while (rc == SQL_STILL_EXECUTING) {
    yieldToHost(session);
    rc = call();
  }
  return rc;
}

enum class ColumnMode { bound, longText, longBinary };

struct Column {
  ColumnMode mode = ColumnMode::bound;
  std::vector<char> buffer;  // bound: length + 1 bytes, never moved once bound; long: grows
  SQLLEN indicator = 0;      // filled by the driver
  std::size_t received = 0;  // long columns: bytes of the current value
  HostString name{};         // form records: the item name
};

// Bytes that one SQLGetData piece delivered into a piece of `room` bytes
// (for text, room includes the terminator the driver adds).
std::size_t pieceLength(SQLLEN indicator, std::size_t room, bool text) {
  const std::size_t usable = text ? room - 1 : room;
  if (indicator >= 0 && static_cast<std::size_t>(indicator) < usable) return indicator;
  return usable;  // truncated, or SQL_NO_TOTAL: the piece is full
}

// Reads the value of a long column into its buffer. On return
// column.indicator is SQL_NULL_DATA for NULL, and column.received holds the
// bytes read otherwise. A failed piece gives its return code.
SQLRETURN readLongValue(const HostSession& session, SQLHSTMT stmt, SQLUSMALLINT number,
                        Column& column) {
  const bool text = column.mode == ColumnMode::longText;
  const std::size_t room = text ? kPiece + 1 : kPiece;
  const SQLSMALLINT cType = text ? SQL_C_CHAR : SQL_C_DEFAULT;
  if (column.buffer.size() < kPiece + 1) column.buffer.resize(kPiece + 1);
  SQLRETURN rc = whileExecuting(session, [&] {
    return SQLGetData(stmt, number, cType, column.buffer.data(), room, &column.indicator);
  });
  if (!succeeded(rc) || column.indicator == SQL_NULL_DATA) return rc;
  column.received = pieceLength(column.indicator, room, text);
  for (std::size_t offset = kPiece; rc == SQL_SUCCESS_WITH_INFO; offset += kPiece) {
    if (column.buffer.size() < offset + room) column.buffer.resize(offset + room);
    rc = whileExecuting(session, [&] {
      return SQLGetData(stmt, number, cType, column.buffer.data() + offset, room,
                        &column.indicator);
    });
    if (rc == SQL_NO_DATA_FOUND) return SQL_SUCCESS;  // the last piece was exactly full
    if (!succeeded(rc)) return rc;
    column.received = offset + pieceLength(column.indicator, room, text);
  }
  return rc;
}

// The current value of a column as bytes, and whether it is a binary value.
struct ColumnValue {
  std::string_view bytes;
  bool binary = false;
};

ColumnValue valueOf(const Column& column) {
  if (column.indicator == SQL_NULL_DATA) return {kNull, false};
  const char* data = column.buffer.data();
  switch (column.mode) {
    case ColumnMode::bound:
      return {std::string_view(data, strnlen(data, column.buffer.size())), false};
    case ColumnMode::longText:
      return {std::string_view(data, strnlen(data, column.received)), false};
    case ColumnMode::longBinary:
      return {std::string_view(data, column.received), true};
  }
  return {};
}

// A new handle of the value's bytes, after the "????" tag for a binary one;
// owner stays empty when the host could not make or lock the handle.
HostValue makeItem(const HostSession& session, const ColumnValue& value,
                   extension::UniqueHandle& owner) {
  const std::size_t tag = value.binary ? 4 : 0;
  owner = extension::UniqueHandle::make(session.host,
                                        static_cast<std::uint32_t>(value.bytes.size() + tag));
  if (!owner) return HostValue{0, 0};
  extension::HandleLock lock(session.host, owner.get());
  if (!lock.bytes()) {
    owner.reset();
    return HostValue{0, 0};
  }
  if (tag) std::memcpy(lock.bytes(), "????", 4);
  if (!value.bytes.empty()) std::memcpy(lock.bytes() + tag, value.bytes.data(), value.bytes.size());
  return HostValue{value.binary ? kTypeData : kTypeText, owner.get()};
}

class Attempt {
 public:
  Attempt(const HostSession& session, const StatementRequest& request, ValueHandle text,
          HostValue* resultList)
      : session_(session), request_(request), text_(text), resultList_(resultList) {}

  AttemptResult run() {
    AttemptResult result;
    lease_ = acquireConnection(session_, request_.dataSource, request_.userName, request_.password,
                               text_);
    if (!lease_) return result;
    env_ = lease_.entry().environment;
    dbc_ = lease_.entry().connection;
    result.outcome = execute();
    flush();
    result.entry = std::move(lease_);
    return result;
  }

 private:
  StatementOutcome report() {
    flush();
    return reportOdbcError(session_.host, env_, dbc_, stmt_.get(), text_);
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
    if (!succeeded(SQLAllocStmt(dbc_, &stmt))) {
      reportOdbcError(session_.host, env_, dbc_, SQL_NULL_HSTMT, text_);
      return StatementOutcome::failed;
    }
    stmt_.reset(stmt);
    SQLSetStmtOption(stmt, SQL_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON);  // ignored by sync drivers
    SQLCHAR* sql = reinterpret_cast<SQLCHAR*>(const_cast<char*>(request_.statement));
    // The only step whose failure may lead to another attempt: a statement
    // the driver executed is never sent again.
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
      reportOdbcError(session_.host, env_, dbc_, SQL_NULL_HSTMT, text_);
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
        c.buffer.assign(static_cast<std::size_t>(length) + 1, '\0');
        if (!succeeded(SQLBindCol(stmt_.get(), number, SQL_C_CHAR, c.buffer.data(), length,
                                  &c.indicator))) {
          report();
          return StatementOutcome::failed;
        }
      }
      if (request_.form == ResultForm::records) c.name = extension::makeHostString(columnName);
    }
    return StatementOutcome::done;
  }

  // Gives the row's values to the text or to a new row value; false when the
  // host could not make a row or a value.
  bool deliverRow() {
    const bool text = request_.form == ResultForm::text;
    extension::UniqueValue row(session_.host, session_.root);
    if (!text &&
        (!session_.host->newList(session_.root, row.put(), request_.form == ResultForm::records) ||
         row.get().contents == 0))
      return false;
    for (const Column& c : columns_) {
      const ColumnValue value = valueOf(c);
      if (text) {
        std::string_view bytes = value.bytes;
        if (value.binary) bytes = bytes.substr(0, strnlen(bytes.data(), bytes.size()));
        collect(bytes);
        collect(request_.columnSeparator);
        continue;
      }
      extension::UniqueHandle owner;
      const HostValue item = makeItem(session_, value, owner);
      if (!owner) return false;
      const bool named = request_.form == ResultForm::records;
      session_.host->addListItem(session_.root, &row.get(), named ? &c.name : nullptr, &item);
    }
    if (text)
      collect(request_.rowSeparator);
    else
      session_.host->addListItem(session_.root, resultList_, nullptr, &row.get());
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
        Column& c = columns_[i];
        if (c.mode == ColumnMode::bound) continue;
        if (!succeeded(readLongValue(session_, stmt_.get(), i + 1, c))) {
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

  const HostSession& session_;
  const StatementRequest& request_;
  ValueHandle text_;
  HostValue* resultList_;
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  std::string pending_;  // form text: bytes not yet in text_
  // Destroyed in reverse order, also when an exception ends the attempt: the
  // statement is dropped first, then the column buffers are freed, and only
  // then does the entry go back to the table.
  EntryLease lease_;
  std::vector<Column> columns_;
  UniqueStatement stmt_;
};

}  // namespace

AttemptResult runStatement(const HostSession& session, const StatementRequest& request,
                           ValueHandle text, HostValue* resultList) {
  return Attempt(session, request, text, resultList).run();
}

}  // namespace sablewick
