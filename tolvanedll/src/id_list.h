// Shell item ID lists: size, copy and free through the shell's allocator.
#pragma once

// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include "owners/unique_any.h"

namespace tolvane {

// Bytes of the list, its 2-byte terminator included; 0 for a null list.
UINT idListSize(LPCITEMIDLIST list) noexcept;

// A copy in shell-allocator memory, or null (null list, no allocator, no memory).
LPITEMIDLIST copyIdList(LPCITEMIDLIST list) noexcept;

// Frees a list made by the shell's allocator; a null list is passed on too.
void freeIdList(LPITEMIDLIST list) noexcept;

// idListSize for a list at an address that nobody vouches for (a number
// taken from a DDE command, a block mapped from another process): 0 unless
// every byte up to and including the terminator is committed, readable
// memory. Nothing outside readable memory is touched.
UINT readableIdListSize(const void* address) noexcept;

// Bytes of readable memory from the address to the end of its region (for a
// mapped view: to the end of the view); 0 when the address is not readable.
SIZE_T readableBytesAt(const void* address) noexcept;

// A copy in shell-allocator memory of the list at the start of `bytes`, or
// null when its terminator does not lie within the `size` bytes (or there
// is no memory). Nothing past `size` is read.
LPITEMIDLIST copyIdListWithin(const void* bytes, SIZE_T size) noexcept;

// An item ID list in shell-allocator memory.
using UniqueIdList = owners::UniqueAny<LPITEMIDLIST, freeIdList>;

}  // namespace tolvane
