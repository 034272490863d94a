// A library that starts off-thread work and gives up on it at once, so that
// a test can unload the library while the worker still runs in it.
#include <windows.h>

#include <new>

#include "extension/work_elsewhere.h"

namespace {

// Waits for the test's release, then (abandoned) tells the test it disposed.
struct HeldWork final : extension::OffThreadWork {
  HANDLE release = nullptr;  // the test's events, alive until it saw `disposed`
  HANDLE disposed = nullptr;
  void run() noexcept override { WaitForSingleObject(release, INFINITE); }
  void afterCallerLeft() noexcept override { SetEvent(disposed); }
};

}  // namespace

// 1 when the work was started and abandoned while it ran, 0 otherwise.
extern "C" __declspec(dllexport) int startAndAbandon(HANDLE release, HANDLE disposed) {
  auto* work = new (std::nothrow) HeldWork;
  if (!work) return 0;
  work->release = release;
  work->disposed = disposed;
  extension::OffThread<HeldWork> worker(work);
  if (!worker.start()) return 0;
  if (worker.waitUntil(GetTickCount64() + 50, [] {})) return 0;
  return worker.abandon() ? 1 : 0;
}
