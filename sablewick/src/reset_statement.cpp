// Running the data source's reset statement before an entry goes back.
#include "reset_statement.h"

#include <string>

#include "column_values.h"
#include "open_work.h"
#include "settings.h"
#include "timed_execution.h"

namespace sablewick {

bool resetEntry(const HostSession& session, EntryLease& lease, ValueHandle text) {
  std::string sql;
  const TextSetting setting = readTextSetting(session, lease.entry().dataSource, ".resetStatement",
                                              kMaxResetStatement, &sql);
  if (setting == TextSetting::none) return true;
  auto failed = [&] {
    extension::pushstringonhandle(session.host, kResetFailed, text);
    return false;
  };
  if (setting == TextSetting::unusable) {
    extension::pushstringonhandle(
        session.host,
        "{error} The data source's .resetStatement is not a text of at most 1000 characters "
        "without zero bytes: it was not run.",
        text);
    return failed();
  }
  const SQLHENV env = lease.entry().environment;
  const SQLHDBC dbc = lease.entry().connection;
  SQLHSTMT handle = SQL_NULL_HSTMT;
  auto report = [&](SQLHSTMT on) {
    appendDiagnostic(session.host, readDiagnostic(env, dbc, on), text);
    return failed();
  };
  if (!succeeded(SQLAllocStmt(dbc, &handle))) return report(SQL_NULL_HSTMT);
  UniqueStatement stmt(handle);
  SQLSetStmtOption(handle, SQL_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON);  // ignored by sync drivers
  const BoundedExecution executed = executeBounded(session, lease, stmt, sql.c_str());
  if (executed.timedOut) {
    char note[192];
    formatTimeoutNote(note, sizeof note, executed.timedOut, executed.answered);
    extension::pushstringonhandle(session.host, note, text);
    return failed();
  }
  SQLRETURN rc = executed.rc;
  if (!succeeded(rc)) return report(handle);
  // Every result read to its end, as after a caller's statement.
  while (succeeded(rc = whileExecuting(session, [&] { return SQLMoreResults(handle); }))) {
  }
  if (rc != SQL_NO_DATA_FOUND) return report(handle);
  // Not taken for a row count: under autocommit the server stored the
  // reset's work itself, and MariaDB's SQLTransact would cost a round trip
  // more on every call (the rule still commits when autocommit is off).
  Diagnostic failure;
  if (commitOpenWork(session, commitRuleOf(connectionTable[lease.index()]), env, dbc, handle, sql,
                     false, &failure))
    return true;
  appendDiagnostic(session.host, failure, text);
  return failed();
}

}  // namespace sablewick
