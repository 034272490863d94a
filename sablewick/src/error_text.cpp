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

StatementOutcome reportOdbcError(const HostServices* host, SQLHENV environment, SQLHDBC connection,
                                 SQLHSTMT statement, ValueHandle text) noexcept {
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLCHAR message[2048] = {};
  SQLSMALLINT messageLength = 0;
  const SQLRETURN rc = SQLError(environment, connection, statement, state, &native, message,
                                sizeof message, &messageLength);
  // Sized for the longest message the driver manager can hand back (2047
  // characters) plus the state, the number and the fixed words.
  char line[sizeof message + 64];
  if (succeeded(rc)) {
    message[sizeof message - 1] = '\0';
    std::snprintf(line, sizeof line, "{error} STATE=%s, CODE=%ld, MSG=%s\n",
                  reinterpret_cast<const char*>(state), static_cast<long>(native),
                  reinterpret_cast<const char*>(message));
  } else {
    const char* format = rc == SQL_INVALID_HANDLE ? "{error} SQLERROR () had invalid handle, RC=%d"
                         : rc == SQL_ERROR ? "{error} SQLERROR () couldn't access text, RC=%d"
                         : rc == SQL_NO_DATA_FOUND
                             ? "{error} SQLERROR () couldn't find text, RC=%d"
                             : "{error} SQLERROR () unknown return code, RC=%d";
    std::snprintf(line, sizeof line, format, static_cast<int>(rc));
    state[0] = '\0';
  }
  extension::pushstringonhandle(host, line, text);
  return isConnectionLostState(reinterpret_cast<const char*>(state))
             ? StatementOutcome::connectionLost
             : StatementOutcome::failed;
}

StatementOutcome reportFailure(const HostServices* host, SQLHENV environment, SQLHDBC connection,
                               SQLHSTMT statement, ValueHandle text, bool& lost) noexcept {
  StatementOutcome verdict = reportOdbcError(host, environment, connection, statement, text);
  if (verdict != StatementOutcome::connectionLost && connectionDead(connection))
    verdict = StatementOutcome::connectionLost;
  if (verdict == StatementOutcome::connectionLost) lost = true;
  return verdict;
}

}  // namespace sablewick
