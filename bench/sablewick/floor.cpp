// sablewick_floor.dll: the least work the host contract and the platform
// force on a statement procedure, done bare, as procedures the host calls
// the same way it calls sablewick's. A benchmark's floor is this work; the
// library's figure over it is the library's own cost.
//
// What each floor procedure does, and no more:
//   - the host calls the contract forces: the result list, the attempt's
//     empty text, the pool semaphore taken and given back (found at once),
//     one row value per row added to the result and disposed, and per value
//     one reused handle per column: resized when the length changes,
//     locked, filled, unlocked and added (the list stores a copy);
//   - the platform work: the statement allocated, asynchronous mode asked
//     for, executed, its columns counted and described, bounded columns
//     bound and fetched, long ones read with a first piece of 8192 bytes and
//     the rest it told of in one piece (in list forms straight into a new
//     handle of the value's own), dropped; one calendar clock read for the
//     connection's last use.
// No parameter limits, no error texts, no retries: a floor, not a library.
// The connection is the one FloorUseConnection names (the pool's own, so
// that the floor and the library run on the same connection).
#include <windows.h>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "extension/host_services.h"

namespace {

SQLHDBC connection = SQL_NULL_HDBC;

constexpr std::string_view kLock = "semaphores.lock(\"odbcConn\",1800)";
constexpr std::string_view kUnlock = "semaphores.unlock(\"odbcConn\")";
constexpr std::size_t kPiece = 8192;

std::string param(const ProcCallBlock* block, int i) {
  return std::string(reinterpret_cast<const char*>(block->paramData[i]), block->paramLength[i]);
}

void evaluate(const HostServices* host, RootRef root, std::string_view script) {
  HostValue result{0, 0};
  host->evaluateScript(script.data(), static_cast<std::uint32_t>(script.size()), &result);
  host->disposeValue(root, &result);
}

// The pool's share of a call: the semaphore around a pass that finds the
// connection idle, and the calendar time of its last use.
void takeConnection(const HostServices* host, RootRef root) {
  evaluate(host, root, kLock);
  evaluate(host, root, kUnlock);
}
void giveConnectionBack() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
}

// Sets the handle to the bytes: resized only when the length changes.
void fill(const HostServices* host, ValueHandle h, std::uint32_t& size, const char* bytes,
          std::uint32_t n) {
  if (n != size) {
    host->setHandleSize(h, n);
    size = n;
  }
  char* p = host->lockHandle(h);
  std::memcpy(p, bytes, n);
  host->unlockHandle(h);
}

void append(const HostServices* host, ValueHandle h, std::string_view bytes) {
  const std::uint32_t old = host->getHandleSize(h);
  host->setHandleSize(h, old + static_cast<std::uint32_t>(bytes.size()));
  char* p = host->lockHandle(h);
  std::memcpy(p + old, bytes.data(), bytes.size());
  host->unlockHandle(h);
}

struct Column {
  bool isLong = false;
  bool binary = false;
  std::vector<char> buffer;
  SQLLEN indicator = 0;
  std::size_t received = 0;
  HostString name{};
  ValueHandle handle = 0;  // the reused value handle
  std::uint32_t size = 0;  // its size now
};

// Reads a long value: a piece of 8192 bytes, then the rest the driver told
// of in one piece, then (a driver that does not tell) pieces of 8192 bytes.
// With a host, a value longer than the first piece whose length the driver
// told goes straight into a new handle (after the tag of a binary value),
// which is given back; otherwise the bytes end in the column's buffer.
ValueHandle readLong(SQLHSTMT stmt, SQLUSMALLINT number, Column& c, const HostServices* host) {
  const std::size_t terminator = c.binary ? 0 : 1;
  const SQLSMALLINT type = c.binary ? SQL_C_DEFAULT : SQL_C_CHAR;
  std::size_t room = kPiece + terminator;
  if (c.buffer.size() < room) c.buffer.resize(room);
  SQLRETURN rc = SQLGetData(stmt, number, type, c.buffer.data(), room, &c.indicator);
  c.received = 0;
  if (host && rc == SQL_SUCCESS_WITH_INFO && c.indicator > static_cast<SQLLEN>(kPiece)) {
    const std::size_t tag = c.binary ? 4 : 0;
    const auto total = static_cast<std::size_t>(c.indicator);
    const ValueHandle h = host->newHandle(static_cast<std::uint32_t>(tag + total + terminator));
    char* p = host->lockHandle(h);
    std::memcpy(p, "????", tag);
    std::memcpy(p + tag, c.buffer.data(), kPiece);
    SQLGetData(stmt, number, type, p + tag + kPiece, total - kPiece + terminator, &c.indicator);
    host->unlockHandle(h);
    host->setHandleSize(h, static_cast<std::uint32_t>(tag + total));
    return h;
  }
  while (SQL_SUCCEEDED(rc) && c.indicator != SQL_NULL_DATA) {
    const std::size_t usable = room - terminator;
    const bool more = rc == SQL_SUCCESS_WITH_INFO;
    const std::size_t told =
        c.indicator >= 0 ? static_cast<std::size_t>(c.indicator) : usable + kPiece;
    c.received += more ? usable : std::min(told, usable);
    if (!more) break;
    room = (told > usable ? told - usable : kPiece) + terminator;
    if (c.buffer.size() < c.received + room) c.buffer.resize(c.received + room);
    rc = SQLGetData(stmt, number, type, c.buffer.data() + c.received, room, &c.indicator);
  }
  return 0;
}

enum class Form { lists, records, text };

// One statement: rows into the result list, or into the text.
void runStatement(const HostServices* host, RootRef root, const std::string& sql, Form form,
                  const std::string& columnSep, const std::string& rowSep, HostValue* result,
                  ValueHandle text) {
  takeConnection(host, root);
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLAllocStmt(connection, &stmt);
  SQLSetStmtOption(stmt, SQL_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON);
  SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  SQLSMALLINT count = 0;
  SQLNumResultCols(stmt, &count);
  std::vector<Column> columns(count);
  bool anyLong = false;
  for (SQLSMALLINT i = 0; i < count; ++i) {
    Column& c = columns[i];
    SQLCHAR name[32] = {};
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLDescribeCol(stmt, i + 1, name, sizeof name, &nameLength, &type, &size, &digits, &nullable);
    const bool unbounded = type == SQL_LONGVARCHAR || type == SQL_LONGVARBINARY ||
                           type == SQL_BIGINT || type == SQL_TIME || size > 65536;
    if (anyLong || unbounded) {
      anyLong = c.isLong = true;
      c.binary = type == SQL_LONGVARBINARY;
    } else {
      const std::size_t length = std::max<std::size_t>(size, 20) + 1;
      c.buffer.assign(length + 1, '\0');
      SQLBindCol(stmt, i + 1, SQL_C_CHAR, c.buffer.data(), length, &c.indicator);
    }
    if (form == Form::records) {
      c.name.length = static_cast<std::uint8_t>(std::strlen(reinterpret_cast<char*>(name)));
      std::memcpy(c.name.text, name, c.name.length);
    }
    if (form != Form::text) c.handle = host->newHandle(0);
  }
  std::string collected;
  while (SQL_SUCCEEDED(SQLFetch(stmt))) {
    HostValue row{0, 0};
    if (form != Form::text) host->newList(root, &row, form == Form::records);
    for (SQLSMALLINT i = 0; i < count; ++i) {
      Column& c = columns[i];
      const ValueHandle direct =
          c.isLong ? readLong(stmt, i + 1, c, form == Form::text ? nullptr : host) : 0;
      if (direct) {
        const HostValue item{c.binary ? kTypeData : kTypeText, direct};
        host->addListItem(root, &row, form == Form::records ? &c.name : nullptr, &item);
        host->disposeHandle(direct);
        continue;
      }
      std::string_view value;
      if (c.indicator == SQL_NULL_DATA)
        value = "NULL";
      else if (c.isLong)
        value = std::string_view(c.buffer.data(), c.received);
      else
        value = std::string_view(c.buffer.data(), static_cast<std::size_t>(c.indicator));
      if (form == Form::text) {
        collected.append(value);
        collected.append(columnSep);
        continue;
      }
      std::uint32_t tag = 0;
      if (c.binary && c.indicator != SQL_NULL_DATA) {
        // The tagged value: "????" then the bytes.
        const auto n = static_cast<std::uint32_t>(value.size() + 4);
        if (n != c.size) {
          host->setHandleSize(c.handle, n);
          c.size = n;
        }
        char* p = host->lockHandle(c.handle);
        std::memcpy(p, "????", 4);
        std::memcpy(p + 4, value.data(), value.size());
        host->unlockHandle(c.handle);
        tag = 1;
      } else {
        fill(host, c.handle, c.size, value.data(), static_cast<std::uint32_t>(value.size()));
      }
      const HostValue item{tag ? kTypeData : kTypeText, c.handle};
      host->addListItem(root, &row, form == Form::records ? &c.name : nullptr, &item);
    }
    if (form == Form::text) {
      collected.append(rowSep);
      continue;
    }
    host->addListItem(root, result, nullptr, &row);
    host->disposeValue(root, &row);
  }
  SQLFreeStmt(stmt, SQL_DROP);
  giveConnectionBack();
  for (Column& c : columns)
    if (c.handle) host->disposeHandle(c.handle);
  if (!collected.empty()) append(host, text, collected);
}

Form formOf(const std::string& s) {
  return s == "records" ? Form::records : s == "text" ? Form::text : Form::lists;
}

}  // namespace

// The connection every floor procedure uses from now on.
extern "C" void __stdcall FloorUseConnection(SQLHDBC dbc) { connection = dbc; }

// Execute's floor: the same seven parameters, a list result.
extern "C" HostBool __stdcall FloorExecute(ProcCallBlock* block, const HostServices* host) {
  const RootRef root = host->getCurrentRoot();
  HostValue result{0, 0};
  host->newList(root, &result, 0);
  const ValueHandle text = host->newHandle(0);
  const Form form = formOf(param(block, 4));
  runStatement(host, root, param(block, 3), form, param(block, 5), param(block, 6), &result, text);
  if (host->getHandleSize(text) > 0) {
    const HostValue item{kTypeText, text};
    host->addListItem(root, &result, nullptr, &item);
  }
  host->disposeHandle(text);
  block->resultValue = result.contents;
  block->resultLength = host->getHandleSize(result.contents);
  return 1;
}

// ReturnText's floor: the rows as one text.
extern "C" HostBool __stdcall FloorReturnText(ProcCallBlock* block, const HostServices* host) {
  const RootRef root = host->getCurrentRoot();
  const ValueHandle text = host->newHandle(0);
  runStatement(host, root, param(block, 3), Form::text, param(block, 5), param(block, 6), nullptr,
               text);
  block->resultValue = text;
  block->resultLength = host->getHandleSize(text);
  return 1;
}

// InsertBlob's floor: each list item's bytes after the tag, in one
// SQLPutData, read straight from the locked item copy.
extern "C" HostBool __stdcall FloorInsertBlob(ProcCallBlock* block, const HostServices* host) {
  const RootRef root = host->getCurrentRoot();
  const ValueHandle text = host->newHandle(0);
  const std::string sql = param(block, 3);
  const HostValue list{kTypeList, block->paramData[4]};
  takeConnection(host, root);
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLAllocStmt(connection, &stmt);
  SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  std::uint32_t count = 0;
  host->getListSize(root, &list, &count);
  std::vector<HostValue> items(count);
  std::vector<SQLLEN> lengths(count);
  std::vector<std::uint32_t> sizes(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    host->getListItem(root, &list, i + 1, nullptr, &items[i]);
    const std::uint32_t size = sizes[i] = host->getHandleSize(items[i].contents);
    lengths[i] = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(size - 4));
    SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_BINARY,
                     SQL_LONGVARBINARY, size - 4, 0, reinterpret_cast<SQLPOINTER>(i + 1), 0,
                     &lengths[i]);
  }
  SQLExecute(stmt);
  for (std::uint32_t i = 0; i < count; ++i) {
    SQLPOINTER token = nullptr;
    SQLParamData(stmt, &token);
    const ValueHandle h = items[i].contents;
    char* bytes = host->lockHandle(h);
    SQLPutData(stmt, bytes + 4, static_cast<SQLLEN>(sizes[i] - 4));
    host->unlockHandle(h);
  }
  SQLPOINTER token = nullptr;
  SQLParamData(stmt, &token);
  SQLTransact(SQL_NULL_HENV, connection, SQL_COMMIT);
  SQLFreeStmt(stmt, SQL_DROP);
  giveConnectionBack();
  append(host, text, "Operation successful.");
  for (HostValue& item : items) host->disposeValue(root, &item);
  block->resultValue = text;
  block->resultLength = host->getHandleSize(text);
  return 1;
}
