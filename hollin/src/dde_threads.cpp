// hollin's kept threads: their terms, what each does at its start and at a
// job's end, and the list of those held in requests.
#include "dde_threads.h"

#include "owners/kernel.h"

namespace hollin {

namespace {

// Trivially destructible, so nothing of it runs when the DLL unloads.
SRWLOCK requestLock = SRWLOCK_INIT;
InRequest* inRequests = nullptr;  // guarded by requestLock

// No default IME window: Wine makes one with the thread's first window, at
// some milliseconds a call once the job's end has destroyed it. imm32.dll
// is user32's, loaded with it; looked up, so that hollin imports nothing
// more.
void disableIme() noexcept {
  using DisableIme = BOOL(WINAPI*)(DWORD);
  const HMODULE imm = ::GetModuleHandleA("imm32.dll");
  if (const auto disable = imm ? owners::exportOf<DisableIme>(imm, "ImmDisableIME") : nullptr)
    disable(::GetCurrentThreadId());
}

BOOL CALLBACK destroyWindow(HWND window, LPARAM) {
  ::DestroyWindow(window);
  return TRUE;
}

}  // namespace

constinit extension::WorkerPool ddeThreads{
    {kIdleEndMs, ~0u, disableIme, extension::blockAnsweringSent}};

InRequest::InRequest() noexcept : thread_(::GetCurrentThreadId()) {
  ::AcquireSRWLockExclusive(&requestLock);
  next_ = inRequests;
  inRequests = this;
  ::ReleaseSRWLockExclusive(&requestLock);
}

InRequest::~InRequest() {
  ::AcquireSRWLockExclusive(&requestLock);
  for (InRequest** at = &inRequests; *at; at = &(*at)->next_) {
    if (*at == this) {
      *at = next_;
      break;
    }
  }
  ::ReleaseSRWLockExclusive(&requestLock);
}

bool wakeThreadsInRequests() noexcept {
  ::AcquireSRWLockShared(&requestLock);
  const bool any = inRequests != nullptr;
  for (InRequest* r = inRequests; r; r = r->next_) ::PostThreadMessageA(r->thread_, WM_NULL, 0, 0);
  ::ReleaseSRWLockShared(&requestLock);
  return any;
}

void destroyThreadWindows() noexcept {
  ::EnumThreadWindows(::GetCurrentThreadId(), destroyWindow, 0);
  MSG wakeUp;
  while (::PeekMessageA(&wakeUp, reinterpret_cast<HWND>(-1), WM_NULL, WM_NULL, PM_REMOVE)) {
  }
}

}  // namespace hollin
