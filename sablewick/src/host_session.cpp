// Script statements evaluated by the host on the library's behalf.
#include "host_session.h"

namespace sablewick {

namespace {
// The lock and unlock texts must name the same semaphore, or an unlock would not release what was
// locked.
constexpr std::string_view kLockLong = "semaphores.lock(\"odbcConn\",1800)";
constexpr std::string_view kLockShort = "semaphores.lock(\"odbcConn\",300)";
constexpr std::string_view kUnlock = "semaphores.unlock(\"odbcConn\")";
constexpr std::string_view kYield = "sys.systemTask()";
// evaluate hands the host these lengths, which leave out the terminator: kUnlock is 18 characters
// through the parenthesis, 10 for the quoted name and 1 to close, 29 in all.
static_assert(kLockLong.size() == 32 && kLockShort.size() == 31);
static_assert(kUnlock.size() == 29 && kYield.size() == 16);
}  // namespace

// The script's value is held by an owner until the return and is not looked at; the answer comes
// from the host's return code alone.
bool evaluate(const HostSession& session, std::string_view script) noexcept {
  extension::UniqueValue result(session.host, session.root);
  return session.host->evaluateScript(script.data(), static_cast<std::uint32_t>(script.size()),
                                      result.put()) != 0;
}

// Adds nothing to a result text on failure; appendLockFailure is the separate step that does.
bool lockPool(const HostSession& session, bool shortWait) noexcept {
  if (evaluate(session, shortWait ? kLockShort : kLockLong)) return true;
  char unused[256] = {};
  session.host->getErrorString(unused);
  return false;
}

void unlockPool(const HostSession& session) noexcept { evaluate(session, kUnlock); }

void yieldToHost(const HostSession& session) noexcept { evaluate(session, kYield); }

void appendLockFailure(const HostSession& session, ValueHandle text) noexcept {
  extension::pushstringonhandle(session.host,
                                "{error} Error attempting to lock odbcConn semaphore.  "
                                "Please report this to support@vessory.example",
                                text);
}

}  // namespace sablewick
