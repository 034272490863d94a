// Parsing of the shell's folder command texts. Every scan steps with
// CharNextA so that a double-byte character is passed over whole, and each
// step cuts up a LocalAlloc copy of its own that is gone when the step ends.
#include "folder_command.h"

#include <shlwapi.h>

#include <cstring>
#include <iterator>

#include "owners/kernel.h"

namespace tolvane {
namespace {

// A NUL-terminated LocalAlloc copy of at most `length` bytes of a text;
// empty when there is no memory.
owners::UniqueLocal<char> localCopy(const char* text, size_t length) noexcept {
  if (!text) text = "";
  const size_t n = strnlen(text, length);
  owners::UniqueLocal<char> copy(static_cast<char*>(::LocalAlloc(LMEM_FIXED, n + 1)));
  if (copy) {
    std::memcpy(copy.get(), text, n);
    copy.get()[n] = '\0';
  }
  return copy;
}

// The shell's exports that hand over a folder's item ID list, by ordinal.
constexpr WORD kLockSharedOrdinal = 521;          // shell32: map a shared block
constexpr WORD kUnlockSharedOrdinal = 522;        // shell32: unmap it
constexpr WORD kFreeSharedOrdinal = 523;          // shell32: free it
constexpr WORD kAllocFromSharedHeapOrdinal = 71;  // comctl32: a block of its shared heap
constexpr WORD kFreeFromSharedHeapOrdinal = 73;   // comctl32: free such a block

bool isNumberChar(char c) noexcept { return (c >= '0' && c <= '9') || c == '-' || c == '+'; }

// The first `c` at or after p, or the terminating NUL.
char* findChar(char* p, char c) noexcept {
  while (*p && *p != c) p = ::CharNextA(p);
  return p;
}

char* skipToNumber(char* p) noexcept {
  while (*p && !isNumberChar(*p)) p = ::CharNextA(p);
  return p;
}

// Reads the run of digits, "-" and "+" at p (empty reads as 0), cutting the text after it.
int readNumber(char* p) noexcept {
  char* end = p;
  while (isNumberChar(*end)) end = ::CharNextA(end);
  *end = '\0';
  return ::StrToIntA(p);
}

// Where the commas of the list and show fields are looked for: after the
// path's closing quote, so that a comma inside a path is not taken for a
// field separator; from the start when the text has no quoted path.
char* afterPath(char* text) noexcept {
  char* open = findChar(text, '"');
  if (!*open) return text;
  char* close = findChar(::CharNextA(open), '"');
  return *close ? close + 1 : text;
}

using LockShared = void*(WINAPI*)(HANDLE, DWORD);
using UnlockShared = BOOL(WINAPI*)(void*);
using FreeShared = BOOL(WINAPI*)(HANDLE, DWORD);
using FreeFromSharedHeap = BOOL(WINAPI*)(void*);

// The largest shared block whose list is looked at; a list is never longer
// in practice, and a peer's huge block is not copied whole.
constexpr SIZE_T kMaxSharedIdListBytes = 1 << 20;

// The list at the start of a private copy of `size` bytes at `bytes`
// (memory that others may change while it is read), if it ends within
// them. Only the copy is looked at.
UniqueIdList idListOfSnapshot(const void* bytes, SIZE_T size) noexcept {
  const owners::UniqueLocal<BYTE> snapshot(static_cast<BYTE*>(::LocalAlloc(LMEM_FIXED, size)));
  if (!snapshot) return nullptr;
  std::memcpy(snapshot.get(), bytes, size);
  return UniqueIdList(copyIdListWithin(snapshot.get(), size));
}

// Whether the mapped view is, by the shell's own layout, a block it made
// for this list alone: Wine's shell (shell32 ordinal 520) writes the size of
// the data it was given ahead of it, in the same view, and ordinal 521
// answers the address after that size. That layout is the shell's, not a
// documented one, so it only decides whether the block is freed: a section
// of anything else (the host's own) is not the client's to hand over, and
// freeing it would close the host's handle.
bool isShellBlockOf(const void* mapped, UINT listSize) noexcept {
  const BYTE* const header = static_cast<const BYTE*>(mapped) - sizeof(DWORD);
  MEMORY_BASIC_INFORMATION view{};
  MEMORY_BASIC_INFORMATION before{};
  if (::VirtualQuery(mapped, &view, sizeof view) == 0 ||
      ::VirtualQuery(header, &before, sizeof before) == 0 ||
      before.AllocationBase != view.AllocationBase || readableBytesAt(header) < sizeof(DWORD)) {
    return false;
  }
  DWORD size = 0;
  std::memcpy(&size, header, sizeof size);
  return size == listSize;
}

// The shared-memory form: maps the block, copies the list in it, unmaps and
// frees the block. The list is taken when it ends inside the mapped view
// (measured with VirtualQuery; nothing around the view is assumed for it);
// the block is freed only when it is one the shell made for that list
// (isShellBlockOf), else left as it is: a number that names anything else
// of that process is never closed.
UniqueIdList sharedIdList(HANDLE handle, DWORD processId) noexcept {
  const owners::UniqueLibrary shell32(::LoadLibraryA("shell32.dll"));
  if (!shell32) return nullptr;
  const auto lock =
      owners::exportOf<LockShared>(shell32.get(), MAKEINTRESOURCEA(kLockSharedOrdinal));
  const auto unlock =
      owners::exportOf<UnlockShared>(shell32.get(), MAKEINTRESOURCEA(kUnlockSharedOrdinal));
  const auto free =
      owners::exportOf<FreeShared>(shell32.get(), MAKEINTRESOURCEA(kFreeSharedOrdinal));
  if (!lock || !unlock || !free) return nullptr;
  UniqueIdList list;
  if (void* mapped = lock(handle, processId)) {
    // The block belongs to another process, which can change it at any
    // time: the view is read once, into a copy of its own, and only the
    // copy is looked at.
    SIZE_T size = readableBytesAt(mapped);
    if (size > kMaxSharedIdListBytes) size = kMaxSharedIdListBytes;
    if (size != 0) list = idListOfSnapshot(mapped, size);
    const bool handedOver = list && isShellBlockOf(mapped, idListSize(list.get()));
    unlock(mapped);
    if (handedOver) free(handle, processId);
  }
  return list;
}

using AllocFromSharedHeap = void*(WINAPI*)(DWORD);

// The heap comctl32's allocator (ordinal 71, whose blocks ordinal 73 frees)
// takes its blocks from, found once by asking it for a block and looking
// for the heap of this process that holds it; null when none does (that
// allocator is undocumented): then no pointer-form block is ever freed.
HANDLE comctl32Heap(HMODULE comctl32) noexcept {
  const auto alloc = owners::exportOf<AllocFromSharedHeap>(
      comctl32, MAKEINTRESOURCEA(kAllocFromSharedHeapOrdinal));
  const auto free =
      owners::exportOf<FreeFromSharedHeap>(comctl32, MAKEINTRESOURCEA(kFreeFromSharedHeapOrdinal));
  if (!alloc || !free) return nullptr;
  constexpr DWORD kProbeBytes = 24;
  void* const probe = alloc(kProbeBytes);
  if (!probe) return nullptr;
  HANDLE heaps[64];
  const DWORD count = ::GetProcessHeaps(static_cast<DWORD>(std::size(heaps)), heaps);
  HANDLE found = nullptr;
  for (DWORD i = 0; i < count && i < std::size(heaps) && !found; ++i) {
    if (::HeapValidate(heaps[i], 0, probe) && ::HeapSize(heaps[i], 0, probe) == kProbeBytes) {
      found = heaps[i];
    }
  }
  free(probe);
  return found;
}

// The pointer form: copies the list at the address, then frees the block
// from comctl32's shared heap. The number comes from a DDE client, so only
// a block of that allocator's heap of exactly the list's size is taken: any
// other address (a block of the host's, the middle of one, memory outside
// the heap, or any address when the allocator's heap is not known) is
// neither copied nor freed, since freeing it would free what the host uses.
UniqueIdList pointerIdList(void* address) noexcept {
  if (readableBytesAt(address) < 2) return nullptr;
  const owners::UniqueLibrary comctl32(::LoadLibraryA("comctl32.dll"));
  if (!comctl32) return nullptr;
  static const HANDLE heap = comctl32Heap(comctl32.get());
  const auto free = owners::exportOf<FreeFromSharedHeap>(
      comctl32.get(), MAKEINTRESOURCEA(kFreeFromSharedHeapOrdinal));
  if (!heap || !free || !::HeapValidate(heap, 0, address)) return nullptr;
  const SIZE_T size = ::HeapSize(heap, 0, address);
  if (size == static_cast<SIZE_T>(-1) || size < 2 || size > kMaxSharedIdListBytes) return nullptr;
  // Read once, within the block: the list copied is the one measured.
  UniqueIdList list = idListOfSnapshot(address, size);
  if (!list || idListSize(list.get()) != size) return nullptr;
  free(address);
  return list;
}

}  // namespace

namespace folder_scan {

FolderCommandKind kind(char* text, const FolderDdeNames& names) noexcept {
  *findChar(text, '(') = '\0';
  char* name = findChar(text, '[');
  if (*name) ++name;  // no "[" leaves the empty name at the end of the text
  if (::lstrcmpiA(name, names.openCommand) == 0) return FolderCommandKind::open;
  if (::lstrcmpiA(name, names.exploreCommand) == 0) return FolderCommandKind::explore;
  if (::lstrcmpiA(name, names.findCommand) == 0) return FolderCommandKind::find;
  return FolderCommandKind::none;
}

void path(char* text, char (&path)[kFixedTextBytes]) noexcept {
  path[0] = '\0';
  char* start = findChar(text, '"');
  if (!*start) return;
  ++start;
  char* const end = findChar(start, '"');
  // Whole characters only, at most 259 bytes.
  char* kept = start;
  for (char* next; kept < end; kept = next) {
    next = ::CharNextA(kept);
    if (next - start > static_cast<ptrdiff_t>(sizeof path - 1)) break;
  }
  const size_t n = kept - start;
  std::memcpy(path, start, n);
  path[n] = '\0';
}

ListField listField(char* text) noexcept {
  ListField field;
  char* const first = skipToNumber(findChar(afterPath(text), ','));
  char* second = nullptr;
  char* p = first;
  while (*p && *p != ':' && *p != ',') p = ::CharNextA(p);
  if (*p == ':') {
    second = skipToNumber(p + 1);
  } else if (!*p) {
    second = p;  // the end of the text: an empty second number
  }
  field.first = readNumber(first);
  if (second) {
    field.shared = true;
    field.second = readNumber(second);
  }
  return field;
}

int show(char* text) noexcept {
  char* p = findChar(afterPath(text), ',');
  if (*p) p = findChar(p + 1, ',');
  p = skipToNumber(p);
  if (!*p) return SW_SHOWDEFAULT;
  return readNumber(p);
}

}  // namespace folder_scan

FolderCommand parseFolderCommand(const char* text, size_t length,
                                 const FolderDdeNames& names) noexcept {
  FolderCommand command;
  {
    const owners::UniqueLocal<char> copy = localCopy(text, length);
    if (copy.get()) command.kind = folder_scan::kind(copy.get(), names);
  }
  if (command.kind == FolderCommandKind::none) return command;
  {
    const owners::UniqueLocal<char> copy = localCopy(text, length);
    if (copy.get()) folder_scan::path(copy.get(), command.path);
  }
  {
    const owners::UniqueLocal<char> copy = localCopy(text, length);
    if (copy.get()) {
      const folder_scan::ListField field = folder_scan::listField(copy.get());
      if (field.shared) {
        command.idList = sharedIdList(
            reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(static_cast<UINT>(field.first))),
            static_cast<DWORD>(field.second));
      } else {
        command.idList = pointerIdList(
            reinterpret_cast<void*>(static_cast<UINT_PTR>(static_cast<UINT>(field.first))));
      }
    }
  }
  {
    const owners::UniqueLocal<char> copy = localCopy(text, length);
    command.show = copy.get() ? folder_scan::show(copy.get()) : SW_SHOWDEFAULT;
  }
  return command;
}

}  // namespace tolvane
