// Running the data source's reset statement before an entry goes back.
#include "reset_statement.h"

#include <optional>
#include <string>

#include "column_values.h"
#include "open_work.h"
#include "settings.h"
#include "timed_execution.h"

namespace sablewick {

namespace {

// SQLExecDirect bounded as a statement is. False when the time-out came
// (the note is appended; abandoned, the statement and the lease are let go).
bool executeBounded(const HostSession& session, EntryLease& lease, UniqueStatement& stmt,
                    const std::string& sql, ValueHandle text, SQLRETURN* rc) {
  const std::optional<std::int32_t> limit =
      readSetting(session, lease.entry().dataSource, ".queryTimeout");
  if (!limit || *limit < 1) {
    SQLCHAR* s = reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str()));
    *rc = whileExecuting(session, [&] { return SQLExecDirect(stmt.get(), s, SQL_NTS); });
    return true;
  }
  const TimedExecution t = executeWithin(session, lease.index(), stmt.get(), sql.c_str(), *limit);
  *rc = t.rc;
  if (t.end == TimedEnd::inTime) return true;
  if (t.end == TimedEnd::abandoned) {
    stmt.handOver();
    lease.abandon();
  }
  char note[192];
  formatTimeoutNote(note, sizeof note, *limit, t.end != TimedEnd::abandoned);
  extension::pushstringonhandle(session.host, note, text);
  return false;
}

}  // namespace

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
  SQLRETURN rc = SQL_ERROR;
  if (!executeBounded(session, lease, stmt, sql, text, &rc)) return failed();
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
