// Statements on a connection of a test's own, outside the library (in the
// programs that reach the real driver manager only).
#include <windows.h>

#include <sql.h>
#include <sqlext.h>

#include "support.h"

namespace sablewick_test {

std::string rawStatement(const Backend& b, const std::string& sql) {
  SQLHENV env;
  SQLHDBC dbc;
  SQLAllocEnv(&env);
  SQLAllocConnect(env, &dbc);
  const std::string user = b.user(), pw = b.password();
  std::string out = "connect failed";
  if (SQL_SUCCEEDED(SQLConnect(dbc, (SQLCHAR*)b.dataSource.c_str(), SQL_NTS, (SQLCHAR*)user.c_str(),
                               SQL_NTS, (SQLCHAR*)pw.c_str(), SQL_NTS))) {
    SQLHSTMT stmt;
    SQLAllocStmt(dbc, &stmt);
    out = SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS)) ? "" : "failed";
    if (out.empty() && SQL_SUCCEEDED(SQLFetch(stmt))) {
      char buffer[256] = {};
      SQLLEN ind = 0;
      SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &ind);
      out = buffer;
    }
    SQLFreeStmt(stmt, SQL_DROP);
    SQLDisconnect(dbc);
  }
  SQLFreeConnect(dbc);
  SQLFreeEnv(env);
  return out;
}

}  // namespace sablewick_test
