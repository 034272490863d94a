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

bool mayBeginTransaction(std::string_view sql) noexcept {
  auto holds = [&](std::string_view word) {
    for (std::size_t i = 0; i + word.size() <= sql.size(); ++i) {
      std::size_t n = 0;
      while (n < word.size() && (sql[i + n] | 0x20) == word[n]) ++n;
      if (n == word.size()) return true;
    }
    return false;
  };
  return holds("begin") || holds("savepoint");
}

namespace {

CommitRule askDriver(SQLHDBC connection) noexcept {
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

CommitRule commitRuleOf(ConnectionEntry& entry) noexcept {
  if (entry.commitRule == 0)
    entry.commitRule = static_cast<std::int32_t>(askDriver(entry.connection)) + 1;
  return static_cast<CommitRule>(entry.commitRule - 1);
}

bool commitOpenWork(const HostSession& session, CommitRule rule, SQLHENV environment,
                    SQLHDBC connection, SQLHSTMT statement, std::string_view sql, bool rowCounts,
                    Diagnostic* failure) {
  if (rule == CommitRule::commitStatement) {
    if (!mayBeginTransaction(sql)) return true;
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
    // Switching autocommit on commits what is open; off first, as from on
    // to on is no switch. A driver that cannot switch it off is left to
    // SQLTransact; one that switched it off and not on again is in manual
    // commit now, which no next caller expects: a failure.
    if (succeeded(SQLSetConnectOption(connection, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF)) &&
        !succeeded(SQLSetConnectOption(connection, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON))) {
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
