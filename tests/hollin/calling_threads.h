// Host threads of the tests: a call made on a thread of its own, and a
// wait for such threads that answers the waiting thread's messages.
#pragma once

#include <windows.h>

#include <vector>

namespace hollin_test {

// Runs fn on a thread of its own and returns the thread's handle.
template <typename Fn>
DWORD WINAPI runThread(void* fn) {
  (*static_cast<Fn*>(fn))();
  return 0;
}
template <typename Fn>
inline HANDLE startThread(Fn& fn) {
  return CreateThread(nullptr, 0, runThread<Fn>, &fn, 0, nullptr);
}

// Waits for the threads while answering this thread's messages: DDEML's
// connection broadcast waits on every top-level window, those DDEML left
// on this thread included.
inline void waitPumping(const std::vector<HANDLE>& threads) {
  for (HANDLE t : threads) {
    while (MsgWaitForMultipleObjects(1, &t, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    }
    CloseHandle(t);
  }
}

}  // namespace hollin_test
