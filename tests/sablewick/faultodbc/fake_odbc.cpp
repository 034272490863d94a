// faultodbc/odbc32.dll: a stand-in for the ODBC driver manager that serves
// a scripted result set and fails chosen calls, so that sablewick.dll meets
// the answers real drivers give only by accident (SQL_STILL_EXECUTING, a
// lost link at execution, a fetch or commit that fails, several diagnostic
// records, SQL_NO_TOTAL) through the very calls it makes to a real driver.
#include <windows.h>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fake_odbc.h"

namespace {

// Answers ODBC 2 calls from a script held in namespace globals, with no database behind it. The
// control functions fill that script with columns, rows, a row count, data source names and faults
// keyed by function name and call number. An ODBC call takes the shared lock, checks its handle
// against the live set and, in most cases, goes through enter, which counts it and may give a
// fault to return instead of the normal answer. Each Statement keeps its own fetch position,
// bindings, read offsets and parameters. A fault must be scripted before the call it targets,
// because it is matched against the running count.
struct Record {
  std::string state, message;
};
// Environments and connections are plain Handle objects, while kind 2 is a Statement. There is no
// virtual destructor, so destroy depends on kind being right.
struct Handle {
  int kind;  // 0 environment, 1 connection, 2 statement
  std::deque<Record> diagnostics;
};
// The buffer and indicator belong to the caller and are written by every later SQLFetch, so they
// must outlive the binding.
struct Binding {
  SQLSMALLINT cType;
  char* buffer;
  SQLLEN length;
  SQLLEN* indicator;
};
// The token is the value pointer from SQLBindParameter. It is never read through, only handed back
// by SQLParamData to tell the caller which parameter is wanted.
struct Parameter {
  SQLPOINTER token;
  SQLLEN* lengthWord;
  SQLLEN lengthAtExecute = 0;  // read at SQLExecute: the word is the caller's, not ours
  std::string sent;
};
struct Statement : Handle {
  std::size_t row = 0;  // rows fetched so far
  std::map<int, Binding> bindings;
  // An entry's presence matters as well as its offset: it marks the column as already read, so a
  // NULL or empty value is delivered once and then gives SQL_NO_DATA_FOUND.
  std::map<int, std::size_t> readOffset;  // SQLGetData progress of the current row
  std::map<int, Parameter> parameters;
  int nextParameter = 0;  // data-at-execution: 0 before the first SQLParamData
  int markers = 0;        // "?" in the prepared text
  bool needData = false;
};
// A NULL and an empty value are different: both have no bytes, and only the flag tells them apart.
struct Value {
  bool null;
  std::string bytes;
};
struct Column {
  std::string name;
  SQLSMALLINT type;
  SQLULEN size;
};
struct Fault {
  int rc;
  std::vector<Record> records;
};

// The helpers enter, make, destroy and isLive take no lock themselves, so their callers must hold
// this one.
std::recursive_mutex mu;
// Owns the handles: make inserts them and destroy erases and deletes them.
std::set<Handle*> live;
std::vector<Column> columns;
std::vector<std::vector<Value>> rows;
SQLLEN rowCount = 0;
bool noTotal = false;
bool dead = false;       // what SQL_ATTR_CONNECTION_DEAD answers
long loginTimeout = -1;  // the last SQL_LOGIN_TIMEOUT set, -1 for none
std::vector<std::string> dataSources = {"FakeSource"};
// One position for the whole layer, so enumerations on two environments would advance each other.
std::size_t dataSourceNext = 0;
std::map<std::string, int> calls;
std::map<std::pair<std::string, int>, Fault> faults;
// A copy taken when a statement's last parameter is finished, so it can still be read after that
// statement is freed.
std::map<int, Parameter> lastParameters;
std::atomic<unsigned> disconnectDelay{0};  // ms; slept outside the lock

// Counts the call, clears the handle's diagnostics, and gives the scripted
// fault of this call if there is one.
const Fault* enter(const char* function, Handle* h) {
  // The count goes up before the lookup, so calls number from 1. A fault set for SQLFetch with nth
  // 3 lets two fetches through and hits the third.
  const int n = ++calls[function];
  // Old records go even when no fault follows, so SQLError reports only on the latest call that
  // passed this handle.
  if (h) h->diagnostics.clear();
  auto it = faults.find({function, n});
  if (it == faults.end()) return nullptr;
  // The records are copied because SQLError removes them from the handle as it reads; the script
  // keeps its own.
  if (h)
    for (const Record& r : it->second.records) h->diagnostics.push_back(r);
  return &it->second;
}

// Kind 2 must be made with T as Statement, because destroy and the statement calls cast on the
// strength of kind.
template <class T>
T* make(int kind) {
  T* h = new T();
  h->kind = kind;
  live.insert(h);
  return h;
}
void destroy(Handle* h) {
  // A pointer that is not in the set is ignored, so nothing is deleted twice.
  if (live.erase(h)) {
    // The delete has to name the allocated type; deleting a Statement as a Handle would be
    // undefined behaviour.
    if (h->kind == 2)
      delete static_cast<Statement*>(h);
    else
      delete h;
  }
}
bool isLive(void* h, int kind) {
  // The pointer is looked up by address before kind is read, so a null, freed or foreign handle is
  // rejected without being dereferenced.
  auto it = live.find(static_cast<Handle*>(h));
  return it != live.end() && (*it)->kind == kind;
}

void copyName(const std::string& s, SQLCHAR* out, SQLSMALLINT capacity, SQLSMALLINT* length) {
  // The full length is reported even when the text is cut. A 10-character name with capacity 5
  // gives 4 characters, a terminator and length 10.
  if (length) *length = static_cast<SQLSMALLINT>(s.size());
  if (!out || capacity <= 0) return;
  const std::size_t n = std::min<std::size_t>(s.size(), capacity - 1);
  std::memcpy(out, s.data(), n);
  out[n] = '\0';
}

}  // namespace

// Holds the lock until the enclosing scope ends, so it stands at the top of a function, before any
// shared state is touched.
#define GUARD std::lock_guard<std::recursive_mutex> lock(mu)
// Contains a hidden return: code after it runs only when no fault is scripted. It also counts the
// call, so using it twice with one name would shift the fault numbers.
#define FAULT(name, h) \
  if (const Fault* f = enter(name, h)) return f->rc

extern "C" {

// ---- control
void __cdecl fakeReset() {
  // Counts restart with the faults, so the next call of each function is number 1 again. Live
  // handles are not touched and still show in fakeLive.
  GUARD;
  columns.clear();
  rows.clear();
  rowCount = 0;
  noTotal = false;
  dead = false;
  loginTimeout = -1;
  dataSources = {"FakeSource"};
  calls.clear();
  faults.clear();
  lastParameters.clear();
  disconnectDelay = 0;
}
// Needs no lock because the value is atomic and SQLDisconnect reads it before locking.
void __cdecl fakeDisconnectDelay(unsigned milliseconds) { disconnectDelay = milliseconds; }
void __cdecl fakeColumn(const char* name, int sqlType, unsigned size) {
  GUARD;
  // Order matters: the first column added is column 1.
  columns.push_back({name, static_cast<SQLSMALLINT>(sqlType), size});
}
void __cdecl fakeRow(int count, const char* const* values, const int* lengths) {
  GUARD;
  std::vector<Value> row;
  // A negative length makes a NULL and its values entry is not read. Otherwise exactly that many
  // bytes are taken, zero bytes included.
  for (int i = 0; i < count; ++i)
    row.push_back(lengths[i] < 0 ? Value{true, {}}
                                 : Value{false, std::string(values[i], lengths[i])});
  // Give each row a value for every column: SQLGetData checks the column number against columns
  // and then indexes the row with it.
  rows.push_back(row);
}
void __cdecl fakeRowCount(long n) {
  GUARD;
  rowCount = n;
}
void __cdecl fakeNoTotal(int on) {
  GUARD;
  noTotal = on != 0;
}
void __cdecl fakeFail(const char* function, int nth, int rc, const char* state, const char* message,
                      const char* state2, const char* message2) {
  GUARD;
  Fault f{rc, {}};
  // With both states null the fault is a bare return code, and SQLError then finds no record.
  if (state) f.records.push_back({state, message ? message : ""});
  if (state2) f.records.push_back({state2, message2 ? message2 : ""});
  // A second fault for the same function and call number replaces the first.
  faults[{function, nth}] = f;
}
long __cdecl fakeLoginTimeout() {
  GUARD;
  return loginTimeout;
}
void __cdecl fakeDead(int on) {
  GUARD;
  dead = on != 0;
}
void __cdecl fakeDataSources(const char* names) {
  GUARD;
  dataSources.clear();
  std::string all = names;
  // For "A,B" the first pass takes "A" and moves start to 2, the second takes "B" and moves it to
  // 4, past the end. A trailing comma adds nothing, but "A,,B" yields an empty name in the middle.
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find(',', start);
    if (end == std::string::npos) end = all.size();
    dataSources.push_back(all.substr(start, end - start));
    start = end + 1;
  }
}
int __cdecl fakeLive(int kind) {
  GUARD;
  return static_cast<int>(
      std::count_if(live.begin(), live.end(), [&](Handle* h) { return h->kind == kind; }));
}
int __cdecl fakeCalls(const char* function) {
  GUARD;
  // Uses find so that asking about a function never called does not add an entry.
  auto it = calls.find(function);
  return it == calls.end() ? 0 : it->second;
}
int __cdecl fakePutData(int marker, char* out, int capacity) {
  GUARD;
  auto it = lastParameters.find(marker);
  // -1 means the marker is unknown, while 0 means it was bound but received no bytes.
  if (it == lastParameters.end()) return -1;
  const std::string& s = it->second.sent;
  std::memcpy(out, s.data(), std::min<std::size_t>(s.size(), capacity));
  // Gives the full size even if capacity cut the copy, so a caller can detect that. No terminator
  // is written.
  return static_cast<int>(s.size());
}
long __cdecl fakeParamLength(int marker) {
  GUARD;
  auto it = lastParameters.find(marker);
  // An unknown marker gives 0, the same as a bound length of 0.
  return it == lastParameters.end() ? 0 : static_cast<long>(it->second.lengthAtExecute);
}

// ---- the ODBC 2 calls sablewick makes
SQLRETURN SQL_API SQLAllocEnv(SQLHENV* env) {
  GUARD;
  // No handle exists yet to hold diagnostics, so only the return code of a scripted fault reaches
  // the caller.
  FAULT("SQLAllocEnv", nullptr);
  *env = make<Handle>(0);
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLFreeEnv(SQLHENV env) {
  GUARD;
  // Called for the count alone: the result is dropped, so a scripted fault does not stop the
  // handle from being freed.
  enter("SQLFreeEnv", nullptr);
  if (!isLive(env, 0)) return SQL_INVALID_HANDLE;
  destroy(static_cast<Handle*>(env));
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLAllocConnect(SQLHENV env, SQLHDBC* dbc) {
  GUARD;
  // The handle check comes before the count, so a call on a bad handle neither counts nor uses up
  // a fault number.
  if (!isLive(env, 0)) return SQL_INVALID_HANDLE;
  // Records go on the environment, since the connection does not exist yet.
  FAULT("SQLAllocConnect", static_cast<Handle*>(env));
  *dbc = make<Handle>(1);
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLFreeConnect(SQLHDBC dbc) {
  GUARD;
  enter("SQLFreeConnect", nullptr);
  if (!isLive(dbc, 1)) return SQL_INVALID_HANDLE;
  destroy(static_cast<Handle*>(dbc));
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLConnect(SQLHDBC dbc, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                             SQLSMALLINT) {
  GUARD;
  if (!isLive(dbc, 1)) return SQL_INVALID_HANDLE;
  // Source name, user and password are ignored; only a scripted fault makes connecting fail.
  FAULT("SQLConnect", static_cast<Handle*>(dbc));
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLDisconnect(SQLHDBC dbc) {
  // The wait must come before GUARD. Sleeping with the lock held would stall the calls of every
  // other thread.
  if (const unsigned delay = disconnectDelay.load()) Sleep(delay);
  GUARD;
  enter("SQLDisconnect", nullptr);
  return isLive(dbc, 1) ? SQL_SUCCESS : SQL_INVALID_HANDLE;
}
SQLRETURN SQL_API SQLAllocStmt(SQLHDBC dbc, SQLHSTMT* stmt) {
  GUARD;
  if (!isLive(dbc, 1)) return SQL_INVALID_HANDLE;
  FAULT("SQLAllocStmt", static_cast<Handle*>(dbc));
  *stmt = make<Statement>(2);
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT stmt, SQLUSMALLINT option) {
  GUARD;
  enter("SQLFreeStmt", nullptr);
  if (!isLive(stmt, 2)) return SQL_INVALID_HANDLE;
  // Other options, such as SQL_CLOSE, answer success and leave position, bindings and parameters
  // as they are.
  if (option == SQL_DROP) destroy(static_cast<Handle*>(stmt));
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLSetStmtOption(SQLHSTMT stmt, SQLUSMALLINT, SQLULEN) {
  GUARD;
  enter("SQLSetStmtOption", nullptr);
  return isLive(stmt, 2) ? SQL_SUCCESS : SQL_INVALID_HANDLE;
}
// A statement with bound parameters starts asking for their data.
SQLRETURN startDataAtExecution(Statement* s) {
  for (auto& [n, p] : s->parameters) {
    // Without this a repeated execution would append to the bytes of the one before.
    p.sent.clear();
    // The length word is read through here, so it must be a valid pointer at execution, not just
    // at binding.
    p.lengthAtExecute = *p.lengthWord;
  }
  s->nextParameter = 0;
  // Any bound parameter counts as data-at-execution, whatever its length word holds.
  s->needData = !s->parameters.empty();
  return s->needData ? SQL_NEED_DATA : SQL_SUCCESS;
}
SQLRETURN SQL_API SQLExecDirect(SQLHSTMT h, SQLCHAR*, SQLINTEGER) {
  GUARD;
  if (!isLive(h, 2)) return SQL_INVALID_HANDLE;
  Statement* s = static_cast<Statement*>(h);
  FAULT("SQLExecDirect", s);
  // Rewinds to the first scripted row. A faulted execution returns earlier and leaves the position
  // alone.
  s->row = 0;
  return startDataAtExecution(s);
}
SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT h, SQLSMALLINT* count) {
  GUARD;
  if (!isLive(h, 2)) return SQL_INVALID_HANDLE;
  FAULT("SQLNumResultCols", static_cast<Handle*>(h));
  *count = static_cast<SQLSMALLINT>(columns.size());
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLRowCount(SQLHSTMT h, SQLLEN* count) {
  GUARD;
  if (!isLive(h, 2)) return SQL_INVALID_HANDLE;
  FAULT("SQLRowCount", static_cast<Handle*>(h));
  *count = rowCount;
  return SQL_SUCCESS;
}
// Counted also by the way it ends the transaction: "SQLTransact(SQL_COMMIT)"
// or "SQLTransact(SQL_ROLLBACK)".
SQLRETURN SQL_API SQLTransact(SQLHENV env, SQLHDBC dbc, SQLUSMALLINT type) {
  GUARD;
  if (!isLive(env, 0) || !isLive(dbc, 1)) return SQL_INVALID_HANDLE;
  // Raised before the fault check, so a commit that is scripted to fail still counts. Faults match
  // only the plain name "SQLTransact", whose number covers commits and rollbacks together.
  ++calls[type == SQL_COMMIT ? "SQLTransact(SQL_COMMIT)" : "SQLTransact(SQL_ROLLBACK)"];
  FAULT("SQLTransact", static_cast<Handle*>(dbc));
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT h, SQLUSMALLINT n, SQLCHAR* name, SQLSMALLINT capacity,
                                 SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLULEN* size,
                                 SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  GUARD;
  // Columns number from 1; this check keeps the index n - 1 in range.
  if (!isLive(h, 2) || n < 1 || n > columns.size()) return SQL_INVALID_HANDLE;
  FAULT("SQLDescribeCol", static_cast<Handle*>(h));
  const Column& c = columns[n - 1];
  copyName(c.name, name, capacity, nameLength);
  *type = c.type;
  *size = c.size;
  if (digits) *digits = 0;
  if (nullable) *nullable = SQL_NULLABLE;
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLBindCol(SQLHSTMT h, SQLUSMALLINT n, SQLSMALLINT cType, SQLPOINTER buffer,
                             SQLLEN length, SQLLEN* indicator) {
  GUARD;
  if (!isLive(h, 2)) return SQL_INVALID_HANDLE;
  FAULT("SQLBindCol", static_cast<Handle*>(h));
  // Binding a column again replaces its earlier binding. Nothing is written to the buffer until a
  // fetch.
  static_cast<Statement*>(h)->bindings[n] = {cType, static_cast<char*>(buffer), length, indicator};
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLFetch(SQLHSTMT h) {
  GUARD;
  if (!isLive(h, 2)) return SQL_INVALID_HANDLE;
  Statement* s = static_cast<Statement*>(h);
  FAULT("SQLFetch", s);
  if (s->row >= rows.size()) return SQL_NO_DATA_FOUND;
  // After the increment, row is the number of the current row from 1, which is why SQLGetData
  // reads index row - 1. A faulted fetch returned earlier, so the next one still gets this row.
  const std::vector<Value>& row = rows[s->row++];
  // Offsets belong to one row; kept, they would make SQLGetData start partway into the new values.
  s->readOffset.clear();
  SQLRETURN rc = SQL_SUCCESS;
  for (auto& [n, b] : s->bindings) {
    const Value& v = row[n - 1];
    // For NULL only the indicator is set and the buffer keeps its old contents.
    if (v.null) {
      *b.indicator = SQL_NULL_DATA;
      continue;
    }
    // One byte is kept for the terminator. With length 5 a 7-byte value copies 4 bytes, sets the
    // indicator to 7 and gives SQL_SUCCESS_WITH_INFO.
    const std::size_t room = b.length > 0 ? b.length - 1 : 0;
    const std::size_t copied = std::min(room, v.bytes.size());
    if (b.length > 0) {
      std::memcpy(b.buffer, v.bytes.data(), copied);
      b.buffer[copied] = '\0';
    }
    *b.indicator = static_cast<SQLLEN>(v.bytes.size());
    if (copied < v.bytes.size()) {
      rc = SQL_SUCCESS_WITH_INFO;
      s->diagnostics.push_back({"01004", "String data, right truncated"});
    }
  }
  return rc;
}
SQLRETURN SQL_API SQLGetData(SQLHSTMT h, SQLUSMALLINT n, SQLSMALLINT cType, SQLPOINTER buffer,
                             SQLLEN length, SQLLEN* indicator) {
  GUARD;
  if (!isLive(h, 2)) return SQL_INVALID_HANDLE;
  Statement* s = static_cast<Statement*>(h);
  FAULT("SQLGetData", s);
  // At least one row must have been fetched, or there is no current row to read.
  if (s->row == 0 || n < 1 || n > columns.size()) return SQL_ERROR;
  const Value& v = rows[s->row - 1][n - 1];
  // emplace leaves an existing entry alone, so first is true only for the first read of this
  // column in this row.
  auto [it, first] = s->readOffset.emplace(n, 0);
  std::size_t& offset = it->second;
  if (v.null) {
    if (!first) return SQL_NO_DATA_FOUND;
    *indicator = SQL_NULL_DATA;
    return SQL_SUCCESS;
  }
  // The first test lets an empty value be returned once, with length 0, before the end is
  // reported.
  if (!first && offset >= v.bytes.size()) return SQL_NO_DATA_FOUND;
  const bool text = cType == SQL_C_CHAR;
  // Text gives up a byte for the terminator. A 10-byte value read with length 4 arrives as 4, 4
  // and 2 bytes in binary, but as 3, 3, 3 and 1 in text.
  const std::size_t room = text ? (length > 0 ? length - 1 : 0) : length;
  const std::size_t remaining = v.bytes.size() - offset;
  const std::size_t n1 = std::min(room, remaining);
  std::memcpy(buffer, v.bytes.data() + offset, n1);
  if (text) static_cast<char*>(buffer)[n1] = '\0';
  offset += n1;
  const bool more = n1 < remaining;
  *indicator = (more && noTotal && !text) ? SQL_NO_TOTAL : static_cast<SQLLEN>(remaining);
  if (more) s->diagnostics.push_back({"01004", "Data truncated"});
  return more ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}
SQLRETURN SQL_API SQLError(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, SQLCHAR* state,
                           SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT capacity,
                           SQLSMALLINT* length) {
  GUARD;
  // Counted by hand because enter would clear the very records being read.
  ++calls["SQLError"];
  // The most specific handle given wins: statement, then connection, then environment.
  Handle* h = static_cast<Handle*>(stmt ? stmt : dbc ? dbc : env);
  if (!h) return SQL_INVALID_HANDLE;
  if (!live.count(h)) return SQL_INVALID_HANDLE;
  if (h->diagnostics.empty()) return SQL_NO_DATA_FOUND;
  const Record r = h->diagnostics.front();
  h->diagnostics.pop_front();
  // Copies a five-character state and its terminator, so scripted states must have that length.
  std::memcpy(state, r.state.c_str(), 6);
  *native = 42;
  copyName(r.message, message, capacity, length);
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLPrepare(SQLHSTMT h, SQLCHAR* text, SQLINTEGER) {
  GUARD;
  if (!isLive(h, 2)) return SQL_INVALID_HANDLE;
  Statement* s = static_cast<Statement*>(h);
  FAULT("SQLPrepare", s);
  // The text must be zero-terminated, as the length argument is ignored.
  const std::string sql = reinterpret_cast<const char*>(text);
  s->markers = static_cast<int>(std::count(sql.begin(), sql.end(), '?'));
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLNumParams(SQLHSTMT h, SQLSMALLINT* count) {
  GUARD;
  if (!isLive(h, 2)) return SQL_INVALID_HANDLE;
  Statement* s = static_cast<Statement*>(h);
  FAULT("SQLNumParams", s);
  *count = static_cast<SQLSMALLINT>(s->markers);
  return SQL_SUCCESS;
}
// No result after the first unless a fault scripts one (SQL_SUCCESS: a
// later result of the scripted shape).
SQLRETURN SQL_API SQLMoreResults(SQLHSTMT h) {
  GUARD;
  if (!isLive(h, 2)) return SQL_INVALID_HANDLE;
  FAULT("SQLMoreResults", static_cast<Handle*>(h));
  return SQL_NO_DATA_FOUND;
}
// SQL_DBMS_NAME: "Fake", a DBMS the library knows nothing of.
SQLRETURN SQL_API SQLGetInfo(SQLHDBC dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT capacity,
                             SQLSMALLINT* length) {
  GUARD;
  if (!isLive(dbc, 1)) return SQL_INVALID_HANDLE;
  FAULT("SQLGetInfo", static_cast<Handle*>(dbc));
  // Four characters and the terminator need 5 bytes; the length reported leaves the terminator
  // out.
  if (type != SQL_DBMS_NAME || capacity < 5) return SQL_ERROR;
  std::memcpy(value, "Fake", 5);
  if (length) *length = 4;
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLGetConnectOption(SQLHDBC dbc, SQLUSMALLINT option, SQLPOINTER value) {
  GUARD;
  if (!isLive(dbc, 1)) return SQL_INVALID_HANDLE;
  if (option != SQL_ATTR_CONNECTION_DEAD) return SQL_ERROR;
  *static_cast<SQLUINTEGER*>(value) = dead ? SQL_CD_TRUE : SQL_CD_FALSE;
  ++calls["SQLGetConnectOption"];
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLSetConnectOption(SQLHDBC dbc, SQLUSMALLINT option, SQLULEN value) {
  GUARD;
  if (!isLive(dbc, 1)) return SQL_INVALID_HANDLE;
  FAULT("SQLSetConnectOption", static_cast<Handle*>(dbc));
  // Counted also, and failed when scripted, as
  // "SQLSetConnectOption(SQL_AUTOCOMMIT_OFF)" or "SQLSetConnectOption(SQL_AUTOCOMMIT_ON)".
  if (option == SQL_AUTOCOMMIT) {
    // A second count within the same call. A fault on the plain name returns first, and then this
    // name is not counted.
    FAULT(value == SQL_AUTOCOMMIT_OFF ? "SQLSetConnectOption(SQL_AUTOCOMMIT_OFF)"
                                      : "SQLSetConnectOption(SQL_AUTOCOMMIT_ON)",
          static_cast<Handle*>(dbc));
    return SQL_SUCCESS;
  }
  if (option != SQL_LOGIN_TIMEOUT) return SQL_ERROR;
  loginTimeout = static_cast<long>(value);
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLBindParameter(SQLHSTMT h, SQLUSMALLINT n, SQLSMALLINT, SQLSMALLINT,
                                   SQLSMALLINT, SQLULEN, SQLSMALLINT, SQLPOINTER value, SQLLEN,
                                   SQLLEN* lengthWord) {
  GUARD;
  if (!isLive(h, 2)) return SQL_INVALID_HANDLE;
  FAULT("SQLBindParameter", static_cast<Handle*>(h));
  static_cast<Statement*>(h)->parameters[n] = {value, lengthWord, 0, {}};
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLExecute(SQLHSTMT h) {
  GUARD;
  if (!isLive(h, 2)) return SQL_INVALID_HANDLE;
  Statement* s = static_cast<Statement*>(h);
  FAULT("SQLExecute", s);
  return startDataAtExecution(s);
}
SQLRETURN SQL_API SQLParamData(SQLHSTMT h, SQLPOINTER* token) {
  GUARD;
  if (!isLive(h, 2)) return SQL_INVALID_HANDLE;
  Statement* s = static_cast<Statement*>(h);
  // A call out of sequence returns before FAULT and so is not counted.
  if (!s->needData) {
    s->diagnostics = {{"S1010", "Function sequence error"}};
    return SQL_ERROR;
  }
  // With two parameters, the first two calls return their tokens and the third finishes. Markers
  // must be bound from 1 without gaps, because the counter is used as the key.
  if (s->nextParameter < static_cast<int>(s->parameters.size())) {
    ++s->nextParameter;
    *token = s->parameters[s->nextParameter].token;
    return SQL_NEED_DATA;
  }
  // Saved before the fault check, so tests can see what was sent even when the finishing call
  // fails.
  lastParameters = s->parameters;
  s->needData = false;
  // Reached only by the finishing call, so nth counts completed parameter rounds, not single
  // calls.
  FAULT("SQLParamData", s);
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLPutData(SQLHSTMT h, SQLPOINTER data, SQLLEN length) {
  GUARD;
  if (!isLive(h, 2)) return SQL_INVALID_HANDLE;
  Statement* s = static_cast<Statement*>(h);
  FAULT("SQLPutData", s);
  if (!s->needData || s->nextParameter == 0) return SQL_ERROR;
  // Pieces for one parameter are joined in the order they arrive.
  s->parameters[s->nextParameter].sent.append(static_cast<const char*>(data), length);
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLDataSources(SQLHENV env, SQLUSMALLINT direction, SQLCHAR* name,
                                 SQLSMALLINT nameCapacity, SQLSMALLINT* nameLength,
                                 SQLCHAR* description, SQLSMALLINT descriptionCapacity,
                                 SQLSMALLINT* descriptionLength) {
  GUARD;
  if (!isLive(env, 0)) return SQL_INVALID_HANDLE;
  FAULT("SQLDataSources", static_cast<Handle*>(env));
  // Any other direction continues from the shared position.
  if (direction == SQL_FETCH_FIRST) dataSourceNext = 0;
  if (dataSourceNext >= dataSources.size()) return SQL_NO_DATA_FOUND;
  copyName(dataSources[dataSourceNext++], name, nameCapacity, nameLength);
  copyName("scripted", description, descriptionCapacity, descriptionLength);
  return SQL_SUCCESS;
}

}  // extern "C"
