// Shell item ID lists: a run of items, each led by its 16-bit byte count
// (the count field included), ended by a 16-bit zero.
#include "id_list.h"

#include <wrl/client.h>

#include <cstdint>
#include <cstring>

namespace tolvane {
namespace {

// The count field of the item at p; read bytewise because items need not be aligned.
USHORT itemCount(const BYTE* p) noexcept {
  USHORT count;
  std::memcpy(&count, p, sizeof count);
  return count;
}

bool isReadable(const MEMORY_BASIC_INFORMATION& info) noexcept {
  const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                         PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  return info.State == MEM_COMMIT && (info.Protect & readable) != 0 &&
         (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0;
}

// Moves *readableEnd (the end of memory known to be readable) until it
// covers `end`; false when a region in between is not readable.
bool coverReadable(std::uintptr_t end, std::uintptr_t* readableEnd) noexcept {
  while (*readableEnd < end) {
    MEMORY_BASIC_INFORMATION info{};
    if (::VirtualQuery(reinterpret_cast<const void*>(*readableEnd), &info, sizeof info) == 0 ||
        !isReadable(info)) {
      return false;
    }
    const std::uintptr_t regionEnd =
        reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
    if (regionEnd <= *readableEnd) return false;  // wrapped at the top of the address space
    *readableEnd = regionEnd;
  }
  return true;
}

// A copy of `size` bytes in shell-allocator memory.
LPITEMIDLIST copyBytes(const void* bytes, SIZE_T size) noexcept {
  Microsoft::WRL::ComPtr<IMalloc> malloc;
  if (FAILED(::SHGetMalloc(&malloc)) || !malloc) return nullptr;
  void* copy = malloc->Alloc(size);
  if (copy) std::memcpy(copy, bytes, size);
  return static_cast<LPITEMIDLIST>(copy);
}

}  // namespace

UINT idListSize(LPCITEMIDLIST list) noexcept {
  if (!list) return 0;
  const BYTE* p = reinterpret_cast<const BYTE*>(list);
  UINT size = 0;
  for (USHORT count; (count = itemCount(p + size)) != 0;) size += count;
  return size + 2;
}

LPITEMIDLIST copyIdList(LPCITEMIDLIST list) noexcept {
  if (!list) return nullptr;
  return copyBytes(list, idListSize(list));
}

void freeIdList(LPITEMIDLIST list) noexcept {
  Microsoft::WRL::ComPtr<IMalloc> malloc;
  if (SUCCEEDED(::SHGetMalloc(&malloc)) && malloc) malloc->Free(list);
}

UINT readableIdListSize(const void* address) noexcept {
  if (!address) return 0;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(address);
  std::uintptr_t readableEnd = start;
  std::uintptr_t item = start;
  for (;;) {
    if (item + 2 < item || !coverReadable(item + 2, &readableEnd)) return 0;
    const USHORT count = itemCount(reinterpret_cast<const BYTE*>(item));
    if (count == 0) break;
    if (item + count < item) return 0;
    item += count;
  }
  const std::uintptr_t size = item + 2 - start;
  return size <= 0xFFFFFFFFu ? static_cast<UINT>(size) : 0;
}

SIZE_T readableBytesAt(const void* address) noexcept {
  MEMORY_BASIC_INFORMATION info{};
  if (!address || ::VirtualQuery(address, &info, sizeof info) == 0 || !isReadable(info)) return 0;
  return reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize -
         reinterpret_cast<std::uintptr_t>(address);
}

LPITEMIDLIST copyIdListWithin(const void* bytes, SIZE_T size) noexcept {
  if (!bytes) return nullptr;
  const BYTE* const p = static_cast<const BYTE*>(bytes);
  SIZE_T item = 0;
  for (;;) {
    if (size < 2 || item > size - 2) return nullptr;  // no room for the next count
    const USHORT count = itemCount(p + item);
    if (count == 0) break;
    item += count;
  }
  return copyBytes(p, item + 2);
}

}  // namespace tolvane
