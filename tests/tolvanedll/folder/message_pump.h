// This thread's messages handled while a test waits: the browser window and
// the test's client windows are this thread's.
#pragma once

#include <windows.h>

#include <functional>

namespace tolvane::testing {

// Handles the thread's messages until done() or the time limit.
inline bool pumpUntil(const std::function<bool()>& done, DWORD limitMs = 10000) {
  const DWORD start = ::GetTickCount();
  for (;;) {
    MSG message;
    // Bounded too: a message that keeps posting itself never empties the queue.
    while (::GetTickCount() - start <= limitMs &&
           ::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::DispatchMessageA(&message);
    }
    if (done()) return true;
    if (::GetTickCount() - start > limitMs) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

// Takes every message off this thread's queue; false when it never empties
// (a message that keeps posting itself).
inline bool queueDrains() {
  for (int i = 0; i < 5000; ++i) {
    MSG message;
    if (!::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) return true;
    ::DispatchMessageA(&message);
  }
  return false;
}

}  // namespace tolvane::testing
