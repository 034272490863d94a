// The attempt loop of the statement procedures (included by statement.h).
#pragma once

#include "pool.h"

namespace sablewick {

template <class Attempt>
extension::UniqueHandle runAttempts(const HostSession& session, Attempt&& attempt) {
  constexpr int kAttempts = 3;
  extension::UniqueHandle text;
  for (int round = 1; round <= kAttempts; ++round) {
    text = extension::UniqueHandle::make(session.host, 0);
    if (!text) break;
    AttemptResult result = attempt(text.get());
    if (result.outcome == StatementOutcome::connectionLost && result.entry) {
      result.entry.closeLost(session);
      if (round < kAttempts) continue;
    }
    break;  // the entry, if any, goes back as the result ends
  }
  return text;
}

}  // namespace sablewick
