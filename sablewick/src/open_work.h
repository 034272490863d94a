// Ending what a call left open on its connection, so that nothing of one
// caller's transaction reaches the next: no snapshot that hides other
// callers' rows, no lock held by an idle entry, no aborted transaction that
// fails the next statement.
#pragma once

#include <string_view>

#include "error_text.h"
#include "host_session.h"
#include "pool.h"

namespace sablewick {

// How a driver's open transaction is ended.
enum class CommitRule {
  // SQL_AUTOCOMMIT switched off and on again, which commits whatever is
  // open, then SQLTransact. psqlODBC's SQLTransact alone leaves open a
  // transaction the server began after rows ("select 1; begin"), though the
  // driver knows of it; the switch ends it, and costs no round trip when
  // nothing is open. Also for every driver the library does not know: both
  // are the ODBC ways to commit.
  endTransaction,
  // SQLTransact only when SQL_AUTOCOMMIT reads off. The MariaDB driver
  // answers the attribute from the server's own status flag, so a script's
  // "set autocommit=0" shows; and it sends COMMIT on every SQLTransact, a
  // round trip the hot path cannot afford when autocommit is on, where a
  // transaction is only opened by a statement without rows ("start
  // transaction"), which is committed after its row count anyway.
  endTransactionWhenManual,
  // A "commit" statement, after a statement that may have begun a
  // transaction (mayBeginTransaction): the SQLite driver's SQLTransact
  // leaves a transaction the script began with "begin" open, and SQLite
  // opens one only by BEGIN or SAVEPOINT (a read outside one ends with its
  // statement). "no transaction is active" (SQLite's code 1) is no failure.
  commitStatement,
};

// The rule for a DBMS by the name SQLGetInfo(SQL_DBMS_NAME) gives.
CommitRule commitRuleFor(const char* dbmsName) noexcept;

// Whether the statement text holds "begin" or "savepoint" in any letter
// case, anywhere (a trigger's body or a name included: a commit too many
// costs a statement, one too few would leave a transaction open).
bool mayBeginTransaction(std::string_view sql) noexcept;

// The rule of the entry's connection, asked of its driver once
// (SQLGetInfo) and kept in the entry. The caller owns the entry.
CommitRule commitRuleOf(ConnectionEntry& entry) noexcept;

// Commits by `rule` what the call of sql left open on (environment, connection), with
// statement (whose results were read to their end or abandoned) for the
// commit statement. rowCounts: a result of the call was a row count, which
// is always committed (SQLTransact whatever the rule says of the attribute).
// True when nothing was open or it was committed; false with the failed
// commit's diagnostic in *failure.
bool commitOpenWork(const HostSession& session, CommitRule rule, SQLHENV environment,
                    SQLHDBC connection, SQLHSTMT statement, std::string_view sql, bool rowCounts,
                    Diagnostic* failure);

// The line after a failed commit's diagnostic.
constexpr char kCommitFailed[] =
    "{error} The commit at the end of the call failed: the work of the statement may not be "
    "stored, and the connection was closed.";

}  // namespace sablewick
