// The one way a failed ODBC call is reported: an "{error}" line appended to
// the caller's text, and the verdict whether the connection is gone.
#pragma once

#include "extension/routines.h"
#include "odbc_handles.h"

namespace sablewick {

// The outcome of one statement attempt.
enum class StatementOutcome { failed = 0, done = 1, connectionLost = 2 };

// Reads the first diagnostic record of (environment, connection, statement),
// any of which may be null, and appends its line to text. Gives
// connectionLost for the states that mean the link is gone.
StatementOutcome reportOdbcError(const HostServices* host, SQLHENV environment, SQLHDBC connection,
                                 SQLHSTMT statement, ValueHandle text) noexcept;

// True for the SQLSTATEs after which the connection cannot be used again.
bool isConnectionLostState(const char* state) noexcept;

// Whether the driver says the connection is dead (SQL_ATTR_CONNECTION_DEAD,
// answered by psqlODBC and the MariaDB driver; a driver that does not know
// the attribute answers with an error, read here as alive). Asked after a
// failure whose state alone does not say the link is gone (the MariaDB
// driver reports a reset connection as S1000).
bool connectionDead(SQLHDBC connection) noexcept;

// The failure of a call on a connection in use: reportOdbcError, then, when
// the state alone does not say the link is gone, connectionDead. Gives
// connectionLost when either finds it gone, and then sets lost.
StatementOutcome reportFailure(const HostServices* host, SQLHENV environment, SQLHDBC connection,
                               SQLHSTMT statement, ValueHandle text, bool& lost) noexcept;

// The line that follows the driver's diagnostic when the link broke after a
// statement was sent: it may have run, so it is not sent again.
constexpr char kLostAfterSending[] =
    "{error} The connection was lost after the statement was sent: it may have run, and it was "
    "not sent again.";

}  // namespace sablewick
