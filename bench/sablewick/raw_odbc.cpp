// Raw ODBC work for the benchmarks.
#include "raw_odbc.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace bench {

namespace {
// Runs SQL on an ODBC connection and collects counts, text, numbers or long values from it. Each
// statement function allocates its own statement handle on the caller's connection and drops it
// before returning, so calls share nothing but the connection. fetchAll and fetchText run the same
// bound-column loop and differ only in the per-row callback, while readLong pulls its column
// piecewise with SQLGetData. OwnConnection supplies a connection once open has returned true.
constexpr std::size_t kFirstPiece = 8192;
// ODBC takes non-const text, hence the cast. The pointer lasts only as long as the string, and
// with SQL_NTS the text ends at its first NUL.
SQLCHAR* sqlText(const std::string& s) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str()));
}
}  // namespace

bool OwnConnection::open(const std::string& dataSource, const std::string& user,
                         const std::string& password) {
  SQLAllocEnv(&env);
  SQLAllocConnect(env, &dbc);
  if (SQL_SUCCEEDED(SQLConnect(dbc, sqlText(dataSource), SQL_NTS, sqlText(user), SQL_NTS,
                               sqlText(password), SQL_NTS)))
    return true;
  SQLFreeConnect(dbc);
  // Nulled so that the destructor skips the freed handle; env stays set and is freed there.
  dbc = SQL_NULL_HDBC;
  return false;
}

OwnConnection::~OwnConnection() {
  if (dbc) {
    SQLDisconnect(dbc);
    SQLFreeConnect(dbc);
  }
  if (env) SQLFreeEnv(env);
}

bool exec(SQLHDBC dbc, const std::string& sql) {
  SQLHSTMT s;
  SQLAllocStmt(dbc, &s);
  const bool ok = SQL_SUCCEEDED(SQLExecDirect(s, sqlText(sql), SQL_NTS));
  SQLFreeStmt(s, SQL_DROP);
  return ok;
}

namespace {
constexpr int kWidth = 32;  // bytes bound per column
constexpr int kMostColumns = 16;

// Binds every column as text (kWidth bytes) and calls onRow(buffers, ind, n)
// for every row fetched (inlined: the raw side stays a bare loop).
template <class OnRow>
void fetchBound(SQLHDBC dbc, const std::string& sql, OnRow onRow) {
  SQLHSTMT s;
  SQLAllocStmt(dbc, &s);
  SQLExecDirect(s, sqlText(sql), SQL_NTS);
  SQLSMALLINT n = 0;
  SQLNumResultCols(s, &n);
  // Columns past the sixteenth stay unbound, which keeps the bindings inside the arrays.
  n = std::min<SQLSMALLINT>(n, kMostColumns);
  char buffers[kMostColumns][kWidth];
  SQLLEN ind[kMostColumns];
  // Each fetch overwrites these arrays, so onRow must use a row before returning. A value over 31
  // bytes is cut to leave room for the NUL, and the fetch still counts as succeeded.
  for (int i = 0; i < n; ++i) SQLBindCol(s, i + 1, SQL_C_CHAR, buffers[i], kWidth, &ind[i]);
  while (SQL_SUCCEEDED(SQLFetch(s))) onRow(buffers, ind, n);
  SQLFreeStmt(s, SQL_DROP);
}
}  // namespace

long fetchAll(SQLHDBC dbc, const std::string& sql) {
  long rows = 0;
  fetchBound(dbc, sql, [&](auto&, auto&, int) { ++rows; });
  return rows;
}

long fetchRows(SQLHDBC dbc, const std::string& sql, Rows& rows) {
  rows.clear();
  fetchBound(
      dbc, sql,
      [&](const char(&buffers)[kMostColumns][kWidth], const SQLLEN(&ind)[kMostColumns], int n) {
        std::vector<std::string>& row = rows.emplace_back();
        row.reserve(n);
        for (int i = 0; i < n; ++i)
          row.push_back(ind[i] == SQL_NULL_DATA
                            ? std::string("NULL")
                            : std::string(buffers[i], std::min<std::size_t>(ind[i], kWidth - 1)));
      });
  return static_cast<long>(rows.size());
}

std::string fetchText(SQLHDBC dbc, const std::string& sql, const std::string& columnSeparator,
                      const std::string& rowSeparator) {
  std::string out;
  fetchBound(
      dbc, sql,
      [&](const char(&buffers)[kMostColumns][kWidth], const SQLLEN(&ind)[kMostColumns], int n) {
        for (int i = 0; i < n; ++i) {
          if (ind[i] == SQL_NULL_DATA)
            out += "NULL";
          else
            out.append(buffers[i], std::min<std::size_t>(ind[i], kWidth - 1));
          out += columnSeparator;
        }
        out += rowSeparator;
      });
  return out;
}

long scalar(SQLHDBC dbc, const std::string& sql) {
  SQLHSTMT s;
  SQLAllocStmt(dbc, &s);
  SQLExecDirect(s, sqlText(sql), SQL_NTS);
  SQLINTEGER value = 0;
  SQLLEN ind = 0;
  SQLBindCol(s, 1, SQL_C_SLONG, &value, 0, &ind);
  if (!SQL_SUCCEEDED(SQLFetch(s))) value = 0;
  SQLFreeStmt(s, SQL_DROP);
  return value;
}

std::size_t readLongFresh(SQLHDBC dbc, const std::string& sql) {
  std::vector<char> buffer;
  return readLong(dbc, sql, buffer);
}

std::size_t readLong(SQLHDBC dbc, const std::string& sql, std::vector<char>& buffer) {
  SQLHSTMT s;
  SQLAllocStmt(dbc, &s);
  SQLExecDirect(s, sqlText(sql), SQL_NTS);
  // The extra byte holds the NUL that SQL_C_CHAR adds to each piece.
  if (buffer.size() < kFirstPiece + 1) buffer.resize(kFirstPiece + 1);
  std::size_t total = 0;
  while (SQL_SUCCEEDED(SQLFetch(s))) {
    SQLLEN told = 0;
    SQLRETURN rc = SQLGetData(s, 1, SQL_C_CHAR, buffer.data(), kFirstPiece + 1, &told);
    std::size_t length = told >= 0 ? std::min<std::size_t>(told, kFirstPiece) : 0;
    if (rc == SQL_SUCCESS_WITH_INFO && told > static_cast<SQLLEN>(kFirstPiece)) {
      // The rest, whose length the first piece told, in one piece.
      const std::size_t rest = static_cast<std::size_t>(told) - kFirstPiece;
      // For 20000 bytes, rest is 11808 and the buffer grows to 20001; resizing keeps the first
      // 8192. The second piece then starts over the first one's NUL.
      if (buffer.size() < kFirstPiece + rest + 1) buffer.resize(kFirstPiece + rest + 1);
      SQLLEN ind = 0;
      SQLGetData(s, 1, SQL_C_CHAR, buffer.data() + kFirstPiece, rest + 1, &ind);
      length += rest;
    }
    total += length;
  }
  SQLFreeStmt(s, SQL_DROP);
  return total;
}

void putBlob(SQLHDBC dbc, const std::string& sql, const std::string& bytes) {
  SQLHSTMT s;
  SQLAllocStmt(dbc, &s);
  SQLPrepare(s, sqlText(sql), SQL_NTS);
  // Defers the bytes: SQLExecute stops for data, the first SQLParamData asks for the parameter,
  // and the second, after SQLPutData, completes the execution. len is read during execution, so it
  // must outlive the binding.
  SQLLEN len = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(bytes.size()));
  SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, bytes.size(), 0,
                   reinterpret_cast<SQLPOINTER>(1), 0, &len);
  SQLPOINTER token;
  SQLExecute(s);
  SQLParamData(s, &token);
  SQLPutData(s, const_cast<char*>(bytes.data()), static_cast<SQLLEN>(bytes.size()));
  SQLParamData(s, &token);
  SQLTransact(SQL_NULL_HENV, dbc, SQL_COMMIT);
  SQLFreeStmt(s, SQL_DROP);
}

}  // namespace bench
