// Owners of kernel and user resources: kernel object handles (both "none"
// conventions), registry
// keys, loaded modules, LocalAlloc memory, global atoms, and the lock on a
// global memory block.
#pragma once

#include <windows.h>

#include <cstddef>

#include "owners/unique_any.h"

namespace owners {

namespace detail {
inline void localFree(void* memory) noexcept { ::LocalFree(memory); }
inline void deleteAtom(ATOM atom) noexcept { ::GlobalDeleteAtom(atom); }
}  // namespace detail

// The two conventions of kernel handles (named as WIL names them): "none"
// is null (events, threads, processes, mappings) or INVALID_HANDLE_VALUE
// (CreateFile, CreateToolhelp32Snapshot, FindFirstFile), never both.
struct InvalidHandleValue {
  operator HANDLE() const noexcept { return INVALID_HANDLE_VALUE; }
};
template <auto Close>
using UniqueHandleNull = UniqueAny<HANDLE, Close>;
template <auto Close>
using UniqueHandleInvalid = UniqueAny<HANDLE, Close, InvalidHandleValue{}>;

using UniqueKernelHandle = UniqueHandleNull<::CloseHandle>;   // events, threads, processes
using UniqueFileHandle = UniqueHandleInvalid<::CloseHandle>;  // files, snapshots
using UniqueHkey = UniqueAny<HKEY, ::RegCloseKey>;
using UniqueLibrary = UniqueAny<HMODULE, ::FreeLibrary>;
// The service control manager's and its services' handles (advapi32).
using UniqueServiceHandle = UniqueAny<SC_HANDLE, ::CloseServiceHandle>;
// Memory from LocalAlloc, or that a system call allocated for the caller
// with it (FormatMessage's FORMAT_MESSAGE_ALLOCATE_BUFFER).
template <class T>
using UniqueLocal = UniqueAny<T*, detail::localFree>;
// A reference on a global atom (GlobalAddAtom); 0 when there is none.
using UniqueGlobalAtom = UniqueAny<ATOM, detail::deleteAtom>;

// The module's export of that name (or ordinal, MAKEINTRESOURCEA) as a
// function of type Fn, or nullptr when there is none. GetProcAddress answers
// FARPROC, which no procedure type matches; the cast goes through void*.
template <class Fn>
Fn exportOf(HMODULE module, LPCSTR name) noexcept {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// The same into fn; false when there is none.
template <class Fn>
bool lookUpExport(HMODULE module, LPCSTR name, Fn& fn) noexcept {
  fn = exportOf<Fn>(module, name);
  return fn != nullptr;
}

// GlobalLock / GlobalUnlock as a scope: unlocks only what it locked.
class GlobalLockScope {
 public:
  explicit GlobalLockScope(HGLOBAL memory) noexcept
      : memory_(memory), data_(memory ? ::GlobalLock(memory) : nullptr) {}
  ~GlobalLockScope() {
    if (data_) ::GlobalUnlock(memory_);
  }
  GlobalLockScope(const GlobalLockScope&) = delete;
  GlobalLockScope& operator=(const GlobalLockScope&) = delete;

  // The locked bytes, or nullptr when the lock failed.
  void* get() const noexcept { return data_; }
  std::size_t size() const noexcept { return ::GlobalSize(memory_); }

 private:
  HGLOBAL memory_;
  void* data_;
};

}  // namespace owners
