// Committing what a call left open, by the rule of the connection's driver.
#include "open_work.h"

#include <cstring>

#include "column_values.h"

namespace sablewick {

CommitRule commitRuleFor(const char* dbmsName) noexcept {
  if (std::strcmp(dbmsName, "MariaDB") == 0 || std::strcmp(dbmsName, "MySQL") == 0)
    return CommitRule::endTransactionWhenManual;
  if (std::strcmp(dbmsName, "SQLite") == 0) return CommitRule::commitStatement;
  return CommitRule::endTransaction;
}

namespace {

CommitRule ruleOf(SQLHDBC connection) noexcept {
  char name[64] = {};
  SQLSMALLINT length = 0;
  // A driver that cannot name its DBMS gets the ODBC way.
  if (!succeeded(SQLGetInfo(connection, SQL_DBMS_NAME, name, sizeof name, &length)))
    return CommitRule::endTransaction;
  name[sizeof name - 1] = '\0';
  return commitRuleFor(name);
}

bool manualCommit(SQLHDBC connection) noexcept {
  SQLUINTEGER autocommit = SQL_AUTOCOMMIT_ON;
  return succeeded(SQLGetConnectOption(connection, SQL_AUTOCOMMIT, &autocommit)) &&
         autocommit == SQL_AUTOCOMMIT_OFF;
}

}  // namespace

bool commitOpenWork(const HostSession& session, SQLHENV environment, SQLHDBC connection,
                    SQLHSTMT statement, bool rowCounts, Diagnostic* failure) {
  const CommitRule rule = ruleOf(connection);
  if (rule == CommitRule::commitStatement) {
    SQLFreeStmt(statement, SQL_CLOSE);
    static SQLCHAR commit[] = "commit";
    if (succeeded(
            whileExecuting(session, [&] { return SQLExecDirect(statement, commit, SQL_NTS); })))
      return true;
    *failure = readDiagnostic(environment, connection, statement);
    // SQLITE_ERROR: "cannot commit - no transaction is active".
    return succeeded(failure->rc) && failure->native == 1;
  }
  if (rule == CommitRule::endTransactionWhenManual && !rowCounts && !manualCommit(connection))
    return true;
  if (rule == CommitRule::endTransaction) {
    // Switching autocommit on commits what is open. Off first, without a
    // look at its answer: from on to on is no switch.
    SQLSetConnectOption(connection, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF);
    if (!succeeded(SQLSetConnectOption(connection, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON))) {
      *failure = readDiagnostic(environment, connection, SQL_NULL_HSTMT);
      return false;
    }
  }
  if (succeeded(SQLTransact(environment, connection, SQL_COMMIT))) return true;
  // The commit's diagnostic belongs to the connection; asking with the
  // statement handle as well would only find the statement's (none).
  *failure = readDiagnostic(environment, connection, SQL_NULL_HSTMT);
  return false;
}

}  // namespace sablewick
