// Shell item ID lists: size, copy and free through the shell's allocator.
#pragma once

#include <windows.h>
#include <shlobj.h>

namespace tolvane {

// Bytes of the list, its 2-byte terminator included; 0 for a null list.
UINT idListSize(LPCITEMIDLIST list) noexcept;

// A copy in shell-allocator memory, or null (null list, no allocator, no memory).
LPITEMIDLIST copyIdList(LPCITEMIDLIST list) noexcept;

// Frees a list made by the shell's allocator; a null list is passed on too.
void freeIdList(LPITEMIDLIST list) noexcept;

}  // namespace tolvane
