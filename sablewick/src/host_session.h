// What every operation of a procedure call needs from the host: its service
// table and the database root the procedure obtained once, plus the script
// statements the library has the host evaluate (the pool semaphore and the
// yield that lets the host's other threads run).
#pragma once

#include <string_view>

#include "extension/routines.h"

namespace sablewick {

struct HostSession {
  const HostServices* host;
  RootRef root;
};

// Evaluates the script text and disposes of its result. True when it ran.
bool evaluate(const HostSession& session, std::string_view script) noexcept;

// semaphores.lock("odbcConn",1800|300). On failure the host's error string
// is fetched (the host expects it to be asked for) and false is returned.
bool lockPool(const HostSession& session, bool shortWait = false) noexcept;
void unlockPool(const HostSession& session) noexcept;

// sys.systemTask(): one turn for the host's other threads.
void yieldToHost(const HostSession& session) noexcept;

// The lock-failure text, appended to the caller's text.
void appendLockFailure(const HostSession& session, ValueHandle text) noexcept;

}  // namespace sablewick
