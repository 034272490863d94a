// Large byte storage with pages of its own, and lending it to a lock
// without a copy: the bytes are read-only while lent, and a write through
// the lock is caught as an access fault, which gives the storage's other
// holders a copy of the bytes as they were before the write goes ahead.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "books.h"

namespace vessory::detail {

namespace {

std::size_t pageSize() {
  static const std::size_t size = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<std::size_t>(info.dwPageSize);
  }();
  return size;
}

std::size_t roundUp(std::size_t n) { return (n + pageSize() - 1) / pageSize() * pageSize(); }

void protect(std::uint8_t* mem, std::size_t bytes, DWORD how) {
  DWORD was = 0;
  VirtualProtect(mem, bytes, how, &was);
}

// A write into lent storage, anywhere in the process: copy for the other
// holders, then let the write go ahead.
LONG CALLBACK onFault(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* r = info->ExceptionRecord;
  if (r->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || r->NumberParameters < 2 ||
      r->ExceptionInformation[0] != 1)
    return EXCEPTION_CONTINUE_SEARCH;
  HostState& s = state();
  Lock lock(s.mu);  // the books' lock is re-entrant on the thread that holds it
  return s.copyOnWrite(r->ExceptionInformation[1]) ? EXCEPTION_CONTINUE_EXECUTION
                                                   : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

std::size_t pagesFor(std::size_t bytes) { return pageSize() + roundUp(bytes); }

std::uint8_t* allocatePages(std::size_t bytes) {
  auto* region = static_cast<std::uint8_t*>(
      VirtualAlloc(nullptr, pagesFor(bytes), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  return region ? region + pageSize() : nullptr;
}

void freePages(std::uint8_t* mem) { VirtualFree(mem - pageSize(), 0, MEM_RELEASE); }

bool HostState::lendOrUnshare(Block& b) {
  if (!shared(b)) return true;
  const bool lentAlready =
      std::any_of(lends.begin(), lends.end(), [&](const Lend& l) { return l.mem == b.mem; });
  if (!paged(storageCapacity(b.mem)) || lentAlready) return unshare(b);
  static const PVOID handler = AddVectoredExceptionHandler(1, onFault);
  if (!handler) return unshare(b);
  const std::size_t bytes = roundUp(2 * b.guard() + storageCapacity(b.mem));
  try {
    lends.push_back(Lend{b.mem, bytes, b.id});
  } catch (...) {
    return unshare(b);
  }
  protect(b.mem, bytes, PAGE_READONLY);
  return true;
}

void HostState::endLend(Block& b) {
  for (std::size_t i = 0; i < lends.size(); ++i) {
    if (lends[i].to != b.id) continue;
    protect(lends[i].mem, lends[i].bytes, PAGE_READWRITE);
    lends.erase(lends.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

bool HostState::copyOnWrite(std::uintptr_t addr) {
  for (std::size_t i = 0; i < lends.size(); ++i) {
    const Lend l = lends[i];
    const auto start = reinterpret_cast<std::uintptr_t>(l.mem);
    if (addr < start || addr >= start + l.bytes) continue;
    Block* holder = find(l.to);
    std::uint8_t* copy = holder ? allocate(holder->size, holder->guard()) : nullptr;
    if (!copy) return false;  // the write faults for real: better than a silent change
    std::memcpy(copy, l.mem, 2 * holder->guard() + holder->size);
    // Every other holder moves to the copy; the lock keeps the original.
    std::uint32_t moved = 0;
    for (ValueHandle h : blocks.numbers()) {
      Block* other = find(h);
      if (!other || other->isList || other == holder || other->mem != l.mem) continue;
      other->mem = copy;
      ++moved;
    }
    sharers(copy) = moved;
    sharers(l.mem) -= moved;
    if (moved == 0) freeStorage(copy, holder->guard());
    protect(l.mem, l.bytes, PAGE_READWRITE);
    lends.erase(lends.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }
  return false;
}

}  // namespace vessory::detail
