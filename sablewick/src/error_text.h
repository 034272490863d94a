// The one way a failed ODBC call is reported: an "{error}" line appended to
// the caller's text, and the verdict whether the connection is gone.
#pragma once

#include <cstddef>

#include "extension/routines.h"
#include "odbc_handles.h"

namespace sablewick {

// The outcome of one statement attempt.
enum class StatementOutcome { failed = 0, done = 1, connectionLost = 2 };

// The first diagnostic record of a failure, read once (SQLError removes the
// record it hands out, so it cannot be asked for its length first: the
// message buffer is the driver manager's 2048 bytes, a longer message
// arriving cut by it).
struct Diagnostic {
  SQLRETURN rc = SQL_ERROR;  // what SQLError itself answered
  char state[6] = {};        // SQLSTATE; empty unless rc is a success
  SQLINTEGER native = 0;     // the driver's own number
  char message[2048] = {};   // NUL-terminated
};

// Reads the first record of (environment, connection, statement), any of
// which may be null.
Diagnostic readDiagnostic(SQLHENV environment, SQLHDBC connection, SQLHSTMT statement) noexcept;

// Room for the longest line format() writes.
constexpr std::size_t kDiagnosticLine = sizeof(Diagnostic::message) + 64;

// The "{error}" line of a diagnostic: "{error} STATE=%s, CODE=%ld, MSG=%s\n",
// or the text for SQLError's own failure (invalid handle, no access, no
// text, unknown code, each with RC=%d and no line end). Writes at most
// capacity bytes, terminator included.
void format(const Diagnostic& diagnostic, char* line, std::size_t capacity) noexcept;

// Whether the diagnostic says the link to the server is gone.
bool isLostConnection(const Diagnostic& diagnostic) noexcept;

// Whether a connection whose call failed with this diagnostic must never be
// used again: a lost link, any state of class 08, a function sequence error
// or a time-out (S1010/HY010, S1T00/HYT00/HYT01), or the MariaDB client's native
// 2006, 2013 or 2014 under any state. Such a connection is closed, never
// handed to another caller.
bool isBrokenConnection(const Diagnostic& diagnostic) noexcept;

// Appends the diagnostic's line (format) to text.
void appendDiagnostic(const HostServices* host, const Diagnostic& diagnostic,
                      ValueHandle text) noexcept;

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

// The failure of a call on a connection in use: the diagnostic's line is
// appended, then, when the diagnostic alone does not say the connection is
// broken (isBrokenConnection), connectionDead is asked; when either finds it
// broken, lost is set and the entry is to be closed. Before the statement
// was sent that gives connectionLost (the caller may try again). Once it was
// sent the answer is failed, and the broken link is said to be so with
// kLostAfterSending.
StatementOutcome reportFailure(const HostServices* host, SQLHENV environment, SQLHDBC connection,
                               SQLHSTMT statement, ValueHandle text, bool& lost,
                               bool sent) noexcept;

// The line that follows the driver's diagnostic when the link broke after a
// statement was sent: it may have run, so it is not sent again.
constexpr char kLostAfterSending[] =
    "{error} The connection was lost after the statement was sent: it may have run, and it was "
    "not sent again.";

}  // namespace sablewick
