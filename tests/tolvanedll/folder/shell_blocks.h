// The two kinds of memory in which the shell hands an item ID list to a
// folder request: comctl32's shared heap (pointer form, ordinal 71 allocates)
// and the shell's shared-memory blocks (shell32 ordinals 520 to 523).
#pragma once

#include <windows.h>

#include "owners/kernel.h"

namespace tolvane::testing {

struct Comctl32Heap {
  owners::UniqueLibrary library{::LoadLibraryA("comctl32.dll")};
  using Alloc = void*(WINAPI*)(DWORD);
  Alloc alloc = owners::exportOf<Alloc>(library.get(), MAKEINTRESOURCEA(71));
};

struct SharedBlocks {
  owners::UniqueLibrary library{::LoadLibraryA("shell32.dll")};
  using Alloc = HANDLE(WINAPI*)(const void*, DWORD, DWORD);
  using Lock = void*(WINAPI*)(HANDLE, DWORD);
  using Unlock = BOOL(WINAPI*)(void*);
  using Free = BOOL(WINAPI*)(HANDLE, DWORD);
  Alloc alloc = owners::exportOf<Alloc>(library.get(), MAKEINTRESOURCEA(520));
  Lock lock = owners::exportOf<Lock>(library.get(), MAKEINTRESOURCEA(521));
  Unlock unlock = owners::exportOf<Unlock>(library.get(), MAKEINTRESOURCEA(522));
  Free free = owners::exportOf<Free>(library.get(), MAKEINTRESOURCEA(523));
};

}  // namespace tolvane::testing
