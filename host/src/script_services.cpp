// The script service: the three statements the libraries evaluate
// (semaphores.lock, semaphores.unlock, sys.systemTask) with the host's
// semaphores, and the error text of the last failed evaluation.
#include <cstring>

#include "books.h"
#include "services.h"

namespace vessory {

namespace detail {

// A host semaphore of count 1 kept in the process: a kernel semaphore costs
// several wineserver round trips per lock and unlock, this one none.
struct Semaphore {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE freed = CONDITION_VARIABLE_INIT;
  bool taken = false;  // guarded by lock

  // Takes it, waiting up to ms milliseconds; false on time-out.
  bool take(DWORD ms) {
    const ULONGLONG deadline = GetTickCount64() + ms;
    AcquireSRWLockExclusive(&lock);
    for (ULONGLONG t = GetTickCount64(); taken && t < deadline; t = GetTickCount64())
      SleepConditionVariableSRW(&freed, &lock, static_cast<DWORD>(deadline - t), 0);
    const bool got = !taken;
    taken = true;
    ReleaseSRWLockExclusive(&lock);
    return got;
  }
  // Gives it back; false when it was not taken.
  bool give() {
    AcquireSRWLockExclusive(&lock);
    const bool was = taken;
    taken = false;
    ReleaseSRWLockExclusive(&lock);
    if (was) WakeConditionVariable(&freed);
    return was;
  }
};

}  // namespace detail

namespace services {

using namespace detail;

namespace {
thread_local char tErrorText[256] = "";
}  // namespace

void HOSTAPI getErrorString(char* buffer256) noexcept {
  if (!buffer256) return;
  std::memcpy(buffer256, tErrorText, sizeof tErrorText);
  buffer256[255] = '\0';
}

namespace {

void setError(std::string_view text) {
  const std::size_t n = std::min<std::size_t>(text.size(), sizeof tErrorText - 1);
  std::memcpy(tErrorText, text.data(), n);
  tErrorText[n] = '\0';
}

// A tiny reader for the three statements.
struct Reader {
  std::string_view t;
  std::size_t i = 0;
  void ws() {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  }
  bool lit(std::string_view s) {
    ws();
    if (t.substr(i, s.size()) != s) return false;
    i += s.size();
    return true;
  }
  bool str(std::string* out) {
    ws();
    if (i >= t.size() || t[i] != '"') return false;
    std::size_t end = t.find('"', i + 1);
    if (end == std::string_view::npos) return false;
    *out = std::string(t.substr(i + 1, end - i - 1));
    i = end + 1;
    return true;
  }
  bool number(std::uint32_t* out) {
    ws();
    std::size_t start = i;
    std::uint64_t v = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9' && v < 0xFFFFFFFFull)
      v = v * 10 + static_cast<std::uint64_t>(t[i++] - '0');
    if (i == start || v > 0xFFFFFFFFull) return false;
    *out = static_cast<std::uint32_t>(v);
    return true;
  }
  bool end() {
    ws();
    if (i < t.size() && t[i] == ';') ++i;
    ws();
    return i == t.size();
  }
};

// Gives *out a "TEXT" value owning a new handle of "true", attributed to the call.
HostBool answerTrue(HostValue* out) {
  HostState& s = state();
  Lock lock(s.mu);
  Block* b = s.makeBytes("true", Origin::evaluateScript);
  if (!b || !s.attribute(*b, false)) {
    setError("evaluateScript: no memory for the result");
    return 0;
  }
  *out = HostValue{kTypeText, b->id};
  return 1;
}

HostBool evaluate(const char* text, std::uint32_t length, HostValue* result);

}  // namespace

// Out of memory, the script did not run: it answers false (a semaphore it
// took is given back) with an error text that says so.
HostBool HOSTAPI evaluateScript(const char* text, std::uint32_t length,
                                HostValue* result) noexcept {
  HostValue dummy;
  if (!result) result = &dummy;
  *result = HostValue{0, 0};
  const HostBool ran =
      serve("evaluateScript", HostBool{2}, [&] { return evaluate(text, length, result); });
  if (ran != 2) return ran;
  setError("evaluateScript: out of memory");
  return 0;
}

namespace {

HostBool evaluate(const char* text, std::uint32_t length, HostValue* result) {
  HostState& s = state();
  const std::string script = (text && length) ? std::string(text, length) : std::string();
  {
    Lock lock(s.mu);
    s.evaluated.add(script);
  }
  Reader r{script};
  std::string name;
  std::uint32_t ticks = 0;
  if (r.lit("semaphores.lock") && r.lit("(") && r.str(&name) && r.lit(",") && r.number(&ticks) &&
      r.lit(")") && r.end()) {
    std::shared_ptr<Semaphore> sem;
    {
      Lock lock(s.mu);
      // Counted even when every lock fails, as the plan counts calls.
      const bool planned = s.semaphoreLockFault.fires(s.faults.failSemaphoreLockAt);
      if (planned || s.faults.failEverySemaphoreLock) {
        setError("semaphores.lock: could not lock \"" + name + "\" (fault injected)");
        return 0;
      }
      auto it = s.semaphores.find(name);
      if (it == s.semaphores.end())
        it = s.semaphores.emplace(name, std::make_shared<Semaphore>()).first;
      // Shared, so reset() emptying the map does not pull the semaphore away
      // from a thread waiting on it.
      sem = it->second;
    }
    const DWORD ms = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) * 1000 / 60);
    if (!sem->take(ms)) {
      setError("semaphores.lock: timed out after " + std::to_string(ticks) +
               " ticks waiting for \"" + name + "\"");
      return 0;
    }
    // A lock the caller is told it did not get must not stay taken.
    if (answerTrue(result)) return 1;
    sem->give();
    return 0;
  }
  r = Reader{script};
  if (r.lit("semaphores.unlock") && r.lit("(") && r.str(&name) && r.lit(")") && r.end()) {
    std::shared_ptr<Semaphore> sem;
    {
      Lock lock(s.mu);
      auto it = s.semaphores.find(name);
      if (it != s.semaphores.end()) sem = it->second;
    }
    if (!sem || !sem->give()) {
      setError("semaphores.unlock: \"" + name + "\" is not locked");
      return 0;
    }
    return answerTrue(result);
  }
  r = Reader{script};
  if (r.lit("sys.systemTask") && r.lit("(") && r.lit(")") && r.end()) {
    {
      Lock lock(s.mu);
      ++s.yields;
    }
    if (!SwitchToThread()) Sleep(0);
    return answerTrue(result);
  }
  setError("cannot evaluate: " + script.substr(0, 200));
  return 0;
}

}  // namespace

}  // namespace services

}  // namespace vessory
