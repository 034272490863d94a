// The recording replacements of hollin's imports.
#include "dde_imports.h"

#include <ddeml.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "owners/kernel.h"
#include "vessory/imports.h"
#include "vessory/polling.h"

namespace hollin_test {

namespace {

// The functions here stand in for a watched module's imports: they log its DDE starts, ends,
// transactions and waits, scale its time, and pass the calls on to Windows. All threads share one
// log, guarded by logLock, which only grows. A test therefore calls watchImports first, takes
// importMark before the action it studies, and reads the calls since that mark. The speed factor
// is shared by the whole process too, and FastTime sets it.
std::mutex logLock;
// The caller must hold logLock for as long as it uses the reference, since a push_back on another
// thread can move the elements.
std::vector<ImportCall>& log() {
  static auto* calls = new std::vector<ImportCall>;  // never freed: late threads still write
  return *calls;
}
void record(ImportCall::Kind kind, DWORD value, bool ok) {
  const std::lock_guard<std::mutex> hold(logLock);
  log().push_back(ImportCall{kind, GetCurrentThreadId(), value, ok});
}

// The watched modules' time runs faster / slower times as fast as the
// real one.
std::atomic<unsigned> faster{1}, slower{1};
DWORD shortened(DWORD timeout) {
  if (timeout == INFINITE) return INFINITE;
  const ULONGLONG up = faster.load(), down = slower.load();
  return DWORD(std::min<ULONGLONG>((timeout * down + up - 1) / up, INFINITE - 1));
}

// The real function of user32.dll, which a replacement calls on to.
template <class Fn>
Fn user32(const char* name) {
  return owners::exportOf<Fn>(GetModuleHandleA("user32.dll"), name);
}

UINT WINAPI initialize(DWORD* id, PFNCALLBACK callback, DWORD flags, DWORD reserved) {
  static const auto next = user32<decltype(&DdeInitializeA)>("DdeInitializeA");
  // Read before the call, which overwrites it. A number other than 0 asks DDEML to re-initialise
  // an existing instance, which must not count as a start.
  const DWORD before = *id;
  const UINT status = next(id, callback, flags, reserved);
  if (before == 0 && status == DMLERR_NO_ERROR) record(ImportCall::kStart, *id, true);
  return status;
}

BOOL WINAPI uninitialize(DWORD id) {
  static const auto next = user32<decltype(&DdeUninitialize)>("DdeUninitialize");
  const BOOL ended = next(id);
  record(ImportCall::kEnd, id, ended != FALSE);
  return ended;
}

HDDEDATA WINAPI transaction(BYTE* data, DWORD length, HCONV conversation, HSZ item, UINT format,
                            UINT type, DWORD timeout, DWORD* result) {
  static const auto next = user32<decltype(&DdeClientTransaction)>("DdeClientTransaction");
  record(ImportCall::kTransaction, timeout, true);
  return next(data, length, conversation, item, format, type, shortened(timeout), result);
}

DWORD WINAPI wait(DWORD count, const HANDLE* handles, BOOL all, DWORD timeout, DWORD mask) {
  static const auto next =
      user32<decltype(&MsgWaitForMultipleObjects)>("MsgWaitForMultipleObjects");
  record(ImportCall::kWait, timeout, true);
  return next(count, handles, all, shortened(timeout), mask);
}

ULONGLONG WINAPI ticks() { return GetTickCount64() * faster.load() / slower.load(); }

}  // namespace

// Replacing again is harmless (the replacements forward to user32's and
// kernel32's own exports, never to what the slot held), so nothing is
// remembered per module: a module loaded where an unloaded one stood (a
// copy of the DLL, then the DLL itself) gets its imports replaced too.
void watchImports(HMODULE module) {
  static std::mutex watchLock;
  const std::lock_guard<std::mutex> hold(watchLock);
  vessory::replaceImport(module, "user32.dll", "DdeInitializeA",
                         reinterpret_cast<void*>(&initialize));
  vessory::replaceImport(module, "user32.dll", "DdeUninitialize",
                         reinterpret_cast<void*>(&uninitialize));
  vessory::replaceImport(module, "user32.dll", "DdeClientTransaction",
                         reinterpret_cast<void*>(&transaction));
  vessory::replaceImport(module, "user32.dll", "MsgWaitForMultipleObjects",
                         reinterpret_cast<void*>(&wait));
  vessory::replaceImport(module, "kernel32.dll", "GetTickCount64", reinterpret_cast<void*>(&ticks));
}

std::size_t importMark() {
  const std::lock_guard<std::mutex> hold(logLock);
  return log().size();
}

// Returns a copy, so callers can search it without the lock while other threads go on logging.
// Marks stay valid because entries are never removed.
std::vector<ImportCall> importCallsSince(std::size_t mark) {
  const std::lock_guard<std::mutex> hold(logLock);
  return std::vector<ImportCall>(log().begin() + std::ptrdiff_t(mark), log().end());
}

std::vector<DWORD> instancesStarted(std::size_t mark) {
  std::vector<DWORD> out;
  for (const ImportCall& c : importCallsSince(mark))
    if (c.kind == ImportCall::kStart) out.push_back(c.value);
  return out;
}

std::string instancesNotEnded(std::size_t mark) {
  const std::vector<ImportCall> calls = importCallsSince(mark);
  std::string out;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].kind != ImportCall::kStart) continue;
    bool ended = false;
    // The search begins after the start, so an earlier end of the same number does not count. An
    // end on another thread, or one that DDEML refused, leaves the instance listed.
    for (std::size_t j = i + 1; j < calls.size() && !ended; ++j)
      ended = calls[j].kind == ImportCall::kEnd && calls[j].value == calls[i].value &&
              calls[j].thread == calls[i].thread && calls[j].ok;
    if (!ended) out += "instance " + std::to_string(calls[i].value) + " not ended\n";
  }
  return out;
}

bool waitForInstancesEnded(std::size_t mark) {
  return vessory::pollUntil([&] { return instancesNotEnded(mark).empty(); },
                            std::chrono::seconds(30));
}

FastTime::FastTime(unsigned factor) { faster = factor; }
FastTime::~FastTime() { faster = 1; }

SlowTime::SlowTime(unsigned factor) { slower = factor; }
SlowTime::~SlowTime() { slower = 1; }

}  // namespace hollin_test
