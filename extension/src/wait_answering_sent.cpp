// The slice of a wait that answers sent messages: a file of its own, so that
// only the libraries that wait so (hollin) import user32.
#include "extension/work_elsewhere.h"

namespace extension {

DWORD blockAnsweringSent(const HANDLE* objects, DWORD count, DWORD ms) noexcept {
  const ULONGLONG end = ms == INFINITE ? kNoDeadline : GetTickCount64() + ms;
  for (DWORD left = ms;;) {
    const DWORD got = MsgWaitForMultipleObjects(count, objects, FALSE, left, QS_SENDMESSAGE);
    if (got < WAIT_OBJECT_0 + count) return got - WAIT_OBJECT_0;
    if (got == WAIT_TIMEOUT) return kSliceTimedOut;
    if (got != WAIT_OBJECT_0 + count) return kSliceFailed;
    // Peeking runs the sent messages; PM_QS_SENDMESSAGE leaves the rest.
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    if (end == kNoDeadline) continue;
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return kSliceTimedOut;
    left = static_cast<DWORD>(end - now);
  }
}

}  // namespace extension
