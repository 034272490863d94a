// The two kinds of memory in which the shell hands an item ID list to a
// folder request: comctl32's shared heap (pointer form, ordinal 71 allocates)
// and the shell's shared-memory blocks (shell32 ordinals 520 to 523).
#pragma once

#include <windows.h>

namespace tolvane::testing {

class ShellLibrary {
 public:
  explicit ShellLibrary(const char* name) : module_(::LoadLibraryA(name)) {}
  ~ShellLibrary() {
    if (module_) ::FreeLibrary(module_);
  }
  ShellLibrary(const ShellLibrary&) = delete;
  ShellLibrary& operator=(const ShellLibrary&) = delete;

  template <typename Function>
  Function ordinal(WORD n) const {
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(::GetProcAddress(module_, MAKEINTRESOURCEA(n))));
  }

 private:
  HMODULE module_;
};

struct Comctl32Heap {
  ShellLibrary library{"comctl32.dll"};
  using Alloc = void*(WINAPI*)(DWORD);
  Alloc alloc = library.ordinal<Alloc>(71);
};

struct SharedBlocks {
  ShellLibrary library{"shell32.dll"};
  using Alloc = HANDLE(WINAPI*)(const void*, DWORD, DWORD);
  using Lock = void*(WINAPI*)(HANDLE, DWORD);
  using Unlock = BOOL(WINAPI*)(void*);
  using Free = BOOL(WINAPI*)(HANDLE, DWORD);
  Alloc alloc = library.ordinal<Alloc>(520);
  Lock lock = library.ordinal<Lock>(521);
  Unlock unlock = library.ordinal<Unlock>(522);
  Free free = library.ordinal<Free>(523);
};

}  // namespace tolvane::testing
