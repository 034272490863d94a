// The kept DDE threads: a list of the idle ones, handing a call's work to
// one, and a thread's life between calls.
#include "dde_threads.h"

#include <new>

#include "owners/kernel.h"

namespace hollin {

namespace {

struct KeptThread {
  owners::UniqueKernelHandle wake{::CreateEventA(nullptr, FALSE, FALSE, nullptr)};  // work given
  DdeJob work = nullptr;  // written by the call that took the thread, before `wake`
  void* job = nullptr;
  KeptThread* next = nullptr;  // in the idle list
  HMODULE module = nullptr;    // the thread's reference on this DLL
};

// Trivially destructible, so nothing of it runs when the DLL unloads; every
// thread is gone by then (each holds a reference on the DLL).
SRWLOCK idleLock = SRWLOCK_INIT;
KeptThread* idleThreads = nullptr;  // newest first; guarded by idleLock
SRWLOCK requestLock = SRWLOCK_INIT;
InRequest* inRequests = nullptr;  // guarded by requestLock

KeptThread* takeIdle() noexcept {
  ::AcquireSRWLockExclusive(&idleLock);
  KeptThread* thread = idleThreads;
  if (thread) idleThreads = thread->next;
  ::ReleaseSRWLockExclusive(&idleLock);
  return thread;
}

void putIdle(KeptThread* thread) noexcept {
  ::AcquireSRWLockExclusive(&idleLock);
  thread->next = idleThreads;
  idleThreads = thread;
  ::ReleaseSRWLockExclusive(&idleLock);
}

// Takes the thread off the idle list; false when a call took it first.
bool leaveIdle(KeptThread* thread) noexcept {
  ::AcquireSRWLockExclusive(&idleLock);
  bool found = false;
  for (KeptThread** at = &idleThreads; *at && !found; at = &(*at)->next) {
    if (*at == thread) {
      *at = thread->next;
      found = true;
    }
  }
  ::ReleaseSRWLockExclusive(&idleLock);
  return found;
}

BOOL CALLBACK destroyWindow(HWND window, LPARAM) {
  ::DestroyWindow(window);
  return TRUE;
}

// Waits for the next call's work; false after kIdleEndMs without any, the
// thread off the idle list. The wait is MsgWaitForMultipleObjects, as every
// wait of hollin's, with no message to answer (the thread has no window).
bool awaitWork(KeptThread* self) noexcept {
  const HANDLE wake = self->wake.get();
  if (::MsgWaitForMultipleObjects(1, &wake, FALSE, kIdleEndMs, 0) == WAIT_OBJECT_0) return true;
  if (leaveIdle(self)) return false;
  // A call took the thread as the wait ended: its work is on its way.
  return ::MsgWaitForMultipleObjects(1, &wake, FALSE, INFINITE, 0) == WAIT_OBJECT_0;
}

DWORD WINAPI keptThreadMain(void* parameter) {
  auto* self = static_cast<KeptThread*>(parameter);
  // No default IME window: Wine makes one with the thread's first window,
  // at some milliseconds a call once the job's end has destroyed it.
  // imm32.dll is user32's, loaded with it; looked up, so that hollin
  // imports nothing more.
  using DisableIme = BOOL(WINAPI*)(DWORD);
  const HMODULE imm = ::GetModuleHandleA("imm32.dll");
  if (const auto disable = imm ? owners::exportOf<DisableIme>(imm, "ImmDisableIME") : nullptr)
    disable(::GetCurrentThreadId());
  do {
    self->work(self->job);
    putIdle(self);
  } while (awaitWork(self));
  const HMODULE module = self->module;
  delete self;
  // Only this reference may keep the DLL loaded now; this call does not
  // return, so no code of the DLL runs after it.
  ::FreeLibraryAndExitThread(module, 0);
  return 0;
}

// Starts a kept thread with `job` as its first work; false when none could
// start, the job then never runs.
bool startThread(DdeJob work, void* job) noexcept {
  auto* thread = new (std::nothrow) KeptThread;
  if (!thread) return false;
  thread->work = work;
  thread->job = job;
  if (thread->wake &&
      ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                           reinterpret_cast<LPCSTR>(&keptThreadMain), &thread->module)) {
    const owners::UniqueKernelHandle started(
        ::CreateThread(nullptr, 0, keptThreadMain, thread, 0, nullptr));
    if (started) return true;
    ::FreeLibrary(thread->module);
  }
  delete thread;
  return false;
}

}  // namespace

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

bool runOnDdeThread(DdeJob work, void* job) noexcept {
  if (KeptThread* idle = takeIdle()) {
    idle->work = work;
    idle->job = job;
    ::SetEvent(idle->wake.get());
    return true;
  }
  return startThread(work, job);
}

}  // namespace hollin
