#include "vessory/polling.h"

#include <windows.h>

namespace vessory {

bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               std::chrono::milliseconds every) {
  const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(limit.count());
  for (;;) {
    const bool past = ::GetTickCount64() >= end;
    if (done()) return true;
    if (past) return false;
    ::Sleep(static_cast<DWORD>(every.count()));
  }
}

}  // namespace vessory
