// The attempt loop of the statement procedures (included by statement.h).
#pragma once

#include <cassert>

#include "pool.h"
#include "reset_statement.h"

namespace sablewick {

template <class Attempt>
extension::UniqueHandle runAttempts(const HostSession& session, Attempt&& attempt) {
  constexpr int kAttempts = 3;
  extension::UniqueHandle text;
  for (int round = 1; round <= kAttempts; ++round) {
    text = extension::UniqueHandle::make(session.host, 0);
    if (!text) break;
    AttemptResult result = attempt(text.get());
    const bool again = result.outcome == StatementOutcome::connectionLost;
    // An entry's attempt gives connectionLost only with lost set.
    assert(!(again && result.entry && !result.lost));
    if (result.lost && result.entry) {
      result.entry.closeLost(session);
    } else if (result.entry && !resetEntry(session, result.entry, text.get())) {
      result.entry.closeLost(session);  // an abandoned reset left the lease empty: no-op
    }
    if (again && round < kAttempts) continue;  // also after a connect whose link broke
    break;                                     // the entry, if any, goes back as the result ends
  }
  return text;
}

}  // namespace sablewick
