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

bool isBrokenConnection(const Diagnostic& d) noexcept {
  if (!succeeded(d.rc)) return false;
  if (isConnectionLostState(d.state) || std::strncmp(d.state, "08", 2) == 0) return true;
  // Function sequence error and time-outs (ODBC 2 and 3 spellings): the
  // driver and the server no longer agree on where the connection stands.
  static const char* const outOfStep[] = {"S1010", "HY010", "S1T00", "HYT00", "HYT01"};
  for (const char* s : outOfStep)
    if (std::strcmp(d.state, s) == 0) return true;
  // The MariaDB client library's own numbers, under whatever state the driver
  // puts them: 2006 server gone, 2013 lost during a query, 2014 commands out
  // of sync. After 2014 the next call on the connection never returns.
  return d.native == 2006 || d.native == 2013 || d.native == 2014;
}

void appendDiagnostic(const HostServices* host, const Diagnostic& d, ValueHandle text) noexcept {
  char line[kDiagnosticLine];
  format(d, line, sizeof line);
  extension::pushstringonhandle(host, line, text);
}

StatementOutcome reportOdbcError(const HostServices* host, SQLHENV environment, SQLHDBC connection,
                                 SQLHSTMT statement, ValueHandle text) noexcept {
  const Diagnostic d = readDiagnostic(environment, connection, statement);
  appendDiagnostic(host, d, text);
  return isLostConnection(d) ? StatementOutcome::connectionLost : StatementOutcome::failed;
}

StatementOutcome reportFailure(const HostServices* host, SQLHENV environment, SQLHDBC connection,
                               SQLHSTMT statement, ValueHandle text, bool& lost,
                               bool sent) noexcept {
  const Diagnostic d = readDiagnostic(environment, connection, statement);
  appendDiagnostic(host, d, text);
  const bool broken = isBrokenConnection(d) || connectionDead(connection);
  if (broken) lost = true;
  const StatementOutcome verdict =
      broken ? StatementOutcome::connectionLost : StatementOutcome::failed;
  if (!sent) return verdict;
  if (lost) extension::pushstringonhandle(host, kLostAfterSending, text);
  return StatementOutcome::failed;
}

}  // namespace sablewick
