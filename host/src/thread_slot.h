// The thread-local pointers of the host's books: the call in progress and
// the service running on each thread.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <type_traits>

namespace vessory::detail {

// A pointer of each thread's own, kept in a Win32 thread-local slot: the
// compiler's thread_local is emulated under MinGW-w64 (a look-up call at
// every access), which cost the services that read or set one per call
// about a third of a small service's time. Reads and writes as the pointer.
// One slot per pointee type, taken at first use (so also before static
// constructors ran) and never freed: threads may outlive main.
template <class T>
class ThreadSlot {
 public:
  constexpr ThreadSlot() noexcept = default;
  ThreadSlot(const ThreadSlot&) = delete;
  ThreadSlot& operator=(const ThreadSlot&) = delete;
  T* get() const noexcept {
    const DWORD s = slot();
    if (s < kTebSlots) {
      void* value;
      asm volatile("movl %%fs:%c1(,%2,4), %0" : "=r"(value) : "i"(kTebSlotsAt), "r"(s));
      return static_cast<T*>(value);
    }
    return static_cast<T*>(TlsGetValue(s));
  }
  ThreadSlot& operator=(T* p) noexcept {
    const DWORD s = slot();
    auto* value = const_cast<std::remove_const_t<T>*>(p);
    if (s < kTebSlots)
      asm volatile("movl %0, %%fs:%c1(,%2,4)" : : "r"(value), "i"(kTebSlotsAt), "r"(s) : "memory");
    else
      TlsSetValue(s, value);
    return *this;
  }
  operator T*() const noexcept { return get(); }
  T* operator->() const noexcept { return get(); }
  T& operator*() const noexcept { return *get(); }

 private:
  // The first 64 slots live in the thread's own block (the TEB's TlsSlots,
  // reached through FS on x86): read and written in place, they cost a move
  // instead of a call into the system, which each service pays two or three
  // times. Later slots are the system's to find.
  static constexpr DWORD kTebSlots = 64;
  static constexpr std::size_t kTebSlotsAt = offsetof(TEB, TlsSlots);
  static_assert(sizeof(void*) == 4 && kTebSlotsAt == 0xE10, "the 32-bit TEB's slots");
  static DWORD slot() noexcept {
    static const DWORD s = TlsAlloc();
    return s;
  }
};

}  // namespace vessory::detail
