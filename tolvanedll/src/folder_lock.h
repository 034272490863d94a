// The lock scope of the folder DDE tables, which browser windows on more
// than one thread may use at once.
#pragma once

#include <windows.h>

namespace tolvane {

// Holds the lock exclusively for its own lifetime.
class ExclusiveScope {
 public:
  explicit ExclusiveScope(SRWLOCK& lock) noexcept : lock_(lock) {
    ::AcquireSRWLockExclusive(&lock_);
  }
  ~ExclusiveScope() { ::ReleaseSRWLockExclusive(&lock_); }
  ExclusiveScope(const ExclusiveScope&) = delete;
  ExclusiveScope& operator=(const ExclusiveScope&) = delete;

 private:
  SRWLOCK& lock_;
};

}  // namespace tolvane
