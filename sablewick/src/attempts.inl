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
    const AttemptResult result = attempt(text.get());
    const bool again = result.outcome == StatementOutcome::connectionLost;
    if ((again || result.lost) && result.entry) {
      connectionTable[*result.entry].lastUsed = now();
      dropLostConnection(session, *result.entry);
      if (again && round < kAttempts) continue;
      break;
    }
    if (result.entry) releaseEntry(*result.entry);
    break;
  }
  return text;
}

}  // namespace sablewick
