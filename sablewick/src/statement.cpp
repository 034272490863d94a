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

// Bytes of a value read piece by piece. Growing keeps what was read and
// leaves the new room uninitialised: clearing a value of 150 MB would cost
// as much as reading it.
class PieceBuffer {
 public:
  char* data() noexcept { return bytes_.get(); }
  const char* data() const noexcept { return bytes_.get(); }
  // Room for at least `size` bytes, the first `keep` of them kept.
  void reserve(std::size_t size, std::size_t keep) {
    if (size <= capacity_) return;
    const std::size_t grown = std::max(size, capacity_ + capacity_ / 2);
    std::unique_ptr<char[]> bigger(new char[grown]);
    if (keep) std::memcpy(bigger.get(), bytes_.get(), keep);
    bytes_ = std::move(bigger);
    capacity_ = grown;
  }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_ = 0;
};

struct Column {
  ColumnMode mode = ColumnMode::bound;
  std::vector<char> bound;        // bound columns: the buffer the fetch fills, never moved
  SQLLEN boundLength = 0;         // its length as given to SQLBindCol
  PieceBuffer pieces;             // long columns, and bound values longer than their buffer
  bool spilled = false;           // this row's bound value was read again into pieces
  SQLLEN indicator = 0;           // filled by the driver
  std::size_t received = 0;       // bytes of the current value read with SQLGetData
  extension::UniqueHandle ready;  // the current value's own handle, when read into one
  // Forms lists and records: the handle every other value of the column is
  // handed over in. A list stores a copy of what it is given and the giver
  // keeps its handle, and a resize keeps the handle, so one handle per
  // column, refilled for each row, gives the host the same items as a new
  // handle per value at fewer calls: lock, unlock and the add, plus a
  // resize when the length changes.
  extension::UniqueHandle item;
  std::uint32_t itemSize = 0;  // item's size now
  HostString name{};           // form records: the item name
};

// Bytes that one SQLGetData piece delivered into a piece of `room` bytes
// (for text, room includes the terminator the driver adds).
std::size_t pieceLength(SQLLEN indicator, std::size_t room, bool text) {
  const std::size_t usable = text ? room - 1 : room;
  if (indicator >= 0 && static_cast<std::size_t>(indicator) < usable) return indicator;
  return usable;  // truncated, or SQL_NO_TOTAL: the piece is full
}

// Where a long value goes when rows are built as host values: into a handle
// of its own, made as soon as the driver tells the value's length, so that
// the rest is read straight into it and never copied again.
struct DirectValue {
  extension::UniqueHandle* handle;  // receives the value's handle
  std::size_t tag;                  // bytes before the value: the binary type tag
};

// Reads a value with SQLGetData: a first piece of 8192 bytes, then, when the
// driver tells what remains, the rest in one piece of that size (the SQLite
// driver's cost grows with the number of pieces, so that 150 MB in 8192-byte
// pieces took minutes); pieces that double in size when it answers
// SQL_NO_TOTAL. The bytes end in pieces, or, when direct is given and the
// length was told, in *direct.handle after direct.tag. On return indicator is
// SQL_NULL_DATA for NULL, and received holds the bytes read otherwise. A
// failed piece gives its return code.
SQLRETURN readPieces(const HostSession& session, SQLHSTMT stmt, SQLUSMALLINT number, bool text,
                     PieceBuffer& pieces, SQLLEN& indicator, std::size_t& received,
                     const DirectValue* direct) {
  const SQLSMALLINT cType = text ? SQL_C_CHAR : SQL_C_DEFAULT;
  const std::size_t terminator = text ? 1 : 0;
  std::size_t room = kPiece + terminator;
  pieces.reserve(room, 0);
  SQLRETURN rc = whileExecuting(
      session, [&] { return SQLGetData(stmt, number, cType, pieces.data(), room, &indicator); });
  if (!succeeded(rc) || indicator == SQL_NULL_DATA) return rc;
  received = pieceLength(indicator, room, text);
  auto told = [&] {  // what the driver has left after the last piece, when it says
    return indicator >= 0 && static_cast<std::size_t>(indicator) > room - terminator
               ? static_cast<std::size_t>(indicator) - (room - terminator)
               : 0;
  };
  if (rc == SQL_SUCCESS_WITH_INFO && direct && told() > 0) {
    const std::size_t rest = told();
    const std::size_t size = direct->tag + received + rest;
    extension::UniqueHandle value =
        extension::UniqueHandle::make(session.host, static_cast<std::uint32_t>(size + terminator));
    if (value && size < 0xFFFFFFFFu) {
      {
        extension::HandleLock lock(session.host, value.get());
        char* bytes = lock.bytes();
        // A handle the host cannot lock: the value goes on in the column's
        // buffer instead.
        if (!bytes) {
          rc = SQL_SUCCESS_WITH_INFO;
        } else {
          std::memcpy(bytes, "????", direct->tag);
          std::memcpy(bytes + direct->tag, pieces.data(), received);
          room = rest + terminator;
          rc = whileExecuting(session, [&] {
            return SQLGetData(stmt, number, cType, bytes + direct->tag + received, room,
                              &indicator);
          });
          if (succeeded(rc)) received += pieceLength(indicator, room, text);
          // More than the driver said: go on in the column's buffer.
          if (rc == SQL_SUCCESS_WITH_INFO) {
            pieces.reserve(received, 0);
            std::memcpy(pieces.data(), bytes + direct->tag, received);
          }
        }
      }
      if (rc != SQL_SUCCESS) value.reset();
      if (rc == SQL_SUCCESS) {
        // A handle the host could not bring to the value's length would hand
        // over bytes that are not the value's.
        if (!session.host->setHandleSize(value.get(),
                                         static_cast<std::uint32_t>(direct->tag + received)))
          extension::noteLostPiece();
        *direct->handle = std::move(value);
      }
      if (rc != SQL_SUCCESS_WITH_INFO) return rc == SQL_NO_DATA_FOUND ? SQL_SUCCESS : rc;
    }
  }
  std::size_t guess = kPiece;
  while (rc == SQL_SUCCESS_WITH_INFO) {
    std::size_t rest = told();
    if (rest == 0) rest = guess *= 2;
    room = rest + terminator;
    pieces.reserve(received + room, received);
    rc = whileExecuting(session, [&] {
      return SQLGetData(stmt, number, cType, pieces.data() + received, room, &indicator);
    });
    if (rc == SQL_NO_DATA_FOUND) return SQL_SUCCESS;  // the last piece was exactly full
    if (!succeeded(rc)) return rc;
    received += pieceLength(indicator, room, text);
  }
  return rc;
}

// The current value of a column as bytes, and whether it is a binary value.
// Lengths are the driver's: bytes after a zero byte belong to the value.
struct ColumnValue {
  std::string_view bytes;
  bool binary = false;
};

ColumnValue valueOf(const Column& column) {
  if (column.indicator == SQL_NULL_DATA) return {kNull, false};
  if (column.mode == ColumnMode::bound && !column.spilled)
    return {std::string_view(column.bound.data(), static_cast<std::size_t>(column.indicator)),
            false};
  return {std::string_view(column.pieces.data(), column.received),
          column.mode == ColumnMode::longBinary};
}

// Puts the value's bytes, after the "????" tag for a binary one, into the
// column's item handle (made on first use, resized only when the length
// changes) and gives its host value; a value with a contents word of 0 when
// the host could not make, resize or lock the handle.
HostValue fillItem(const HostSession& session, const ColumnValue& value, Column& column) {
  const std::size_t tag = value.binary ? 4 : 0;
  const auto size = static_cast<std::uint32_t>(value.bytes.size() + tag);
  const HostValue failed{0, 0};
  if (!column.item) {
    column.item = extension::UniqueHandle::make(session.host, size);
    if (!column.item) return failed;
    column.itemSize = size;
  } else if (size != column.itemSize) {
    if (!session.host->setHandleSize(column.item.get(), size)) return failed;
    column.itemSize = size;
  }
  if (size > 0) {  // an empty value has no bytes to write
    extension::HandleLock lock(session.host, column.item.get());
    if (!lock.bytes()) return failed;
    if (tag) std::memcpy(lock.bytes(), "????", 4);
    if (!value.bytes.empty())
      std::memcpy(lock.bytes() + tag, value.bytes.data(), value.bytes.size());
  }
  return HostValue{value.binary ? kTypeData : kTypeText, column.item.get()};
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
    result.lost = lost_;
    flush();
    result.entry = std::move(lease_);
    return result;
  }

 private:
  // Reports the failure of the last call (on the statement, or on the
  // connection alone when there is no statement or the call was the
  // commit) and decides whether the connection is lost: by the state, or by
  // the driver's word. connectionLost when it is.
  StatementOutcome report(bool onStatement = true) {
    flush();
    StatementOutcome verdict = reportOdbcError(session_.host, env_, dbc_,
                                               onStatement ? stmt_.get() : SQL_NULL_HSTMT, text_);
    if (verdict != StatementOutcome::connectionLost && connectionDead(dbc_))
      verdict = StatementOutcome::connectionLost;
    if (verdict == StatementOutcome::connectionLost) lost_ = true;
    return verdict;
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
    // The last step whose failure may lead to another attempt: a statement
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
    for (Column& c : columns_) {
      const ColumnValue value = valueOf(c);
      if (text) {
        std::string_view bytes = value.bytes;
        if (value.binary) bytes = bytes.substr(0, strnlen(bytes.data(), bytes.size()));
        collect(bytes);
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
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool lost_ = false;    // a failure found the connection gone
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
