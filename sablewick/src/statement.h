// One attempt at running an SQL statement on a pooled connection, and the
// three-attempt bookkeeping shared by the statement procedures.
#pragma once

#include <optional>

#include "error_text.h"
#include "host_session.h"
#include "pool.h"

namespace sablewick {

enum class ResultForm { records, lists, text };

// The copied parameters of a statement procedure.
struct StatementRequest {
  const char* dataSource;
  const char* userName;
  const char* password;
  const char* statement;  // passed to the driver unchanged
  ResultForm form;
  const char* columnSeparator;  // form text only
  const char* rowSeparator;
};

// An attempt's outcome is connectionLost only when the connection was found
// lost at a step that cannot have run the statement (the connect, the
// statement's allocation, a prepare): then the statement is tried again.
// From its execution on the statement may have reached the server: a lost
// connection then ends the attempt as failed with lost set, the driver's
// diagnostic followed by kLostAfterSending; the entry is closed, never given
// back, and nothing is sent again. Whenever the attempt holds an entry, a
// connectionLost outcome comes with lost set.
struct AttemptResult {
  StatementOutcome outcome = StatementOutcome::failed;
  EntryLease entry;   // the table entry the attempt obtained, still in use
  bool lost = false;  // the entry's connection is gone
};

// Runs the statement once. Rows go to resultList (records, lists) or into
// text (form text); messages and "{error}" lines into text. resultList may
// be null in form text. *rowsAdded (when given) grows by each row appended
// to resultList; a row whose list the host shows with fewer values than were
// appended (getListSize) is a lost piece (ResultWatch).
AttemptResult runStatement(const HostSession& session, const StatementRequest& request,
                           ValueHandle text, HostValue* resultList,
                           std::uint32_t* rowsAdded = nullptr);

// Runs attempt(text) up to three times, each with a fresh empty text: a lost
// connection closes its entry, and connectionLost tries again; anything else
// gives the entry back and ends. Gives the last attempt's text, or no handle,
// with no attempt run, when the host could not make the attempt's text:
// nothing runs whose result could not be returned.
template <class Attempt>
extension::UniqueHandle runAttempts(const HostSession& session, Attempt&& attempt);

}  // namespace sablewick

#include "attempts.inl"
