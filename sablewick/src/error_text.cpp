// ODBC diagnostics as "{error}" lines.
#include "error_text.h"

#include <cstdio>
#include <cstring>

namespace sablewick {

bool isConnectionLostState(const char* state) noexcept {
  // 08S01 communication link failure; 01000 the general warning some drivers
  // give for a dropped link; 08003 connection not open (the MariaDB driver's
  // answer on a connection the server closed). psqlODBC reports 57P01 (and
  // its siblings 57P02 crash shutdown, 57P03 cannot connect now, 57P05 the
  // server's idle_session_timeout) on the first statement after the server
  // ended the backend; the connection is as dead as after 08S01.
  static const char* const lost[] = {"08S01", "01000", "08003", "57P01", "57P02", "57P03", "57P05"};
  for (const char* s : lost)
    if (std::strcmp(state, s) == 0) return true;
  return false;
}

bool connectionDead(SQLHDBC connection) noexcept {
  if (connection == SQL_NULL_HDBC) return false;
  SQLUINTEGER dead = SQL_CD_FALSE;
  return succeeded(SQLGetConnectOption(connection, SQL_ATTR_CONNECTION_DEAD, &dead)) &&
         dead == SQL_CD_TRUE;
}

Diagnostic readDiagnostic(SQLHENV environment, SQLHDBC connection, SQLHSTMT statement) noexcept {
  Diagnostic d;
  SQLSMALLINT messageLength = 0;
  d.rc =
      SQLError(environment, connection, statement, reinterpret_cast<SQLCHAR*>(d.state), &d.native,
               reinterpret_cast<SQLCHAR*>(d.message), sizeof d.message, &messageLength);
  d.message[sizeof d.message - 1] = '\0';
  d.state[sizeof d.state - 1] = '\0';
  if (!succeeded(d.rc)) d.state[0] = '\0';
  return d;
}

void format(const Diagnostic& d, char* line, std::size_t capacity) noexcept {
  if (succeeded(d.rc)) {
    std::snprintf(line, capacity, "{error} STATE=%s, CODE=%ld, MSG=%s\n", d.state,
                  static_cast<long>(d.native), d.message);
    return;
  }
  const char* text = d.rc == SQL_INVALID_HANDLE  ? "{error} SQLERROR () had invalid handle, RC=%d"
                     : d.rc == SQL_ERROR         ? "{error} SQLERROR () couldn't access text, RC=%d"
                     : d.rc == SQL_NO_DATA_FOUND ? "{error} SQLERROR () couldn't find text, RC=%d"
                                                 : "{error} SQLERROR () unknown return code, RC=%d";
  std::snprintf(line, capacity, text, static_cast<int>(d.rc));
}

bool isLostConnection(const Diagnostic& d) noexcept {
  return succeeded(d.rc) && isConnectionLostState(d.state);
}

StatementOutcome reportOdbcError(const HostServices* host, SQLHENV environment, SQLHDBC connection,
                                 SQLHSTMT statement, ValueHandle text) noexcept {
  const Diagnostic d = readDiagnostic(environment, connection, statement);
  char line[kDiagnosticLine];
  format(d, line, sizeof line);
  extension::pushstringonhandle(host, line, text);
  return isLostConnection(d) ? StatementOutcome::connectionLost : StatementOutcome::failed;
}

StatementOutcome reportFailure(const HostServices* host, SQLHENV environment, SQLHDBC connection,
                               SQLHSTMT statement, ValueHandle text, bool& lost,
                               bool sent) noexcept {
  StatementOutcome verdict = reportOdbcError(host, environment, connection, statement, text);
  if (verdict != StatementOutcome::connectionLost && connectionDead(connection))
    verdict = StatementOutcome::connectionLost;
  if (verdict == StatementOutcome::connectionLost) lost = true;
  if (!sent) return verdict;
  if (lost) extension::pushstringonhandle(host, kLostAfterSending, text);
  return StatementOutcome::failed;
}

}  // namespace sablewick
