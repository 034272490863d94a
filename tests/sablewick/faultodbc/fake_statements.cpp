// The layer's statement calls: allocation, execution, row counts, later
// results, and parameters sent at execution.
#include <algorithm>
#include <string>

#include "fake_state.h"

using namespace faultodbc;

namespace {

// A statement with bound parameters starts asking for their data.
SQLRETURN startDataAtExecution(Statement* s) {
  for (auto& [n, p] : s->parameters) {
    // Starts each execution with nothing received, so bytes from an earlier run do not mix in.
    p.sent.clear();
    // Keeps the value as it stands now; the caller may change the word afterwards.
    p.lengthAtExecute = *p.lengthWord;
  }
  s->nextParameter = 0;
  // With no parameters bound the statement is complete at once and SQLParamData is not expected.
  s->needData = !s->parameters.empty();
  return s->needData ? SQL_NEED_DATA : SQL_SUCCESS;
}

}  // namespace

extern "C" {

// ---- the ODBC 2 calls sablewick makes: statements
SQLRETURN SQL_API SQLAllocStmt(SQLHDBC dbc, SQLHSTMT* stmt) {
  GUARD;
  if (!isLive(dbc, 1)) return SQL_INVALID_HANDLE;
  // A failure is posted on the connection, the only handle the caller has at this point.
  FAULT("SQLAllocStmt", static_cast<Handle*>(dbc));
  *stmt = make<Statement>(2);
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT stmt, SQLUSMALLINT option) {
  GUARD;
  // The count includes calls on bad handles, and a scripted fault has no effect on the result.
  enter("SQLFreeStmt", nullptr);
  if (!isLive(stmt, 2)) return SQL_INVALID_HANDLE;
  // Only SQL_DROP ends the handle's life; after it, isLive rejects the pointer.
  if (option == SQL_DROP) destroy(static_cast<Handle*>(stmt));
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLSetStmtOption(SQLHSTMT stmt, SQLUSMALLINT, SQLULEN) {
  GUARD;
  enter("SQLSetStmtOption", nullptr);
  return isLive(stmt, 2) ? SQL_SUCCESS : SQL_INVALID_HANDLE;
}
SQLRETURN SQL_API SQLExecDirect(SQLHSTMT h, SQLCHAR*, SQLINTEGER) {
  GUARD;
  if (!isLive(h, 2)) return SQL_INVALID_HANDLE;
  Statement* s = static_cast<Statement*>(h);
  FAULT("SQLExecDirect", s);
  // Each direct execution serves the scripted rows from the start.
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
SQLRETURN SQL_API SQLPrepare(SQLHSTMT h, SQLCHAR* text, SQLINTEGER) {
  GUARD;
  if (!isLive(h, 2)) return SQL_INVALID_HANDLE;
  Statement* s = static_cast<Statement*>(h);
  FAULT("SQLPrepare", s);
  const std::string sql = reinterpret_cast<const char*>(text);
  // A plain character count without parsing: "a = ? AND b = ?" gives 2, and a '?' inside quotes
  // would count too.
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
SQLRETURN SQL_API SQLBindParameter(SQLHSTMT h, SQLUSMALLINT n, SQLSMALLINT, SQLSMALLINT,
                                   SQLSMALLINT, SQLULEN, SQLSMALLINT, SQLPOINTER value, SQLLEN,
                                   SQLLEN* lengthWord) {
  GUARD;
  if (!isLive(h, 2)) return SQL_INVALID_HANDLE;
  FAULT("SQLBindParameter", static_cast<Handle*>(h));
  // Replaces any earlier binding of this marker, along with the bytes it had received.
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
  if (!s->needData) {
    // Set directly, replacing old records, because this path does not go through enter.
    s->diagnostics = {{"S1010", "Function sequence error"}};
    return SQL_ERROR;
  }
  // nextParameter is the marker now being filled. With one parameter bound, the first call moves
  // it from 0 to 1 and asks for data; the second finds 1 < 1 false and finishes.
  if (s->nextParameter < static_cast<int>(s->parameters.size())) {
    ++s->nextParameter;
    *token = s->parameters[s->nextParameter].token;
    return SQL_NEED_DATA;
  }
  lastParameters = s->parameters;
  // Cleared even if the fault below is returned, so a further SQLParamData needs a new execution
  // first.
  s->needData = false;
  FAULT("SQLParamData", s);
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLPutData(SQLHSTMT h, SQLPOINTER data, SQLLEN length) {
  GUARD;
  if (!isLive(h, 2)) return SQL_INVALID_HANDLE;
  Statement* s = static_cast<Statement*>(h);
  FAULT("SQLPutData", s);
  // Data is accepted only after SQLParamData has named a parameter; until then there is no marker
  // to store it under.
  if (!s->needData || s->nextParameter == 0) return SQL_ERROR;
  // Takes length as a byte count, so zero bytes in the data are kept.
  s->parameters[s->nextParameter].sent.append(static_cast<const char*>(data), length);
  return SQL_SUCCESS;
}

}  // extern "C"
