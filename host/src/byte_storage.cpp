// Looking handles up for a service, and the byte storage behind them, with
// guards: short bytes in the record's own allocation, long storage shared
// by copies until one of them changes.
#include <cstring>

#include "books.h"

namespace vessory::detail {

// ---- looking blocks up

Block* HostState::live(ValueHandle h, const char* service) {
  Block* b = find(h);
  if (!b) {
    problem(std::string(service) + ": handle #" + std::to_string(h) +
            " does not exist (never made or already disposed)");
  }
  return b;
}

// A dead handle is already reported by live, so the list case is the only one reported here.
// Either way the caller gets null and just stops.
Block* HostState::liveBytes(ValueHandle h, const char* service) {
  Block* b = live(h, service);
  if (b && b->isList) {
    problem(std::string(service) + ": handle #" + std::to_string(h) +
            " is a list, not a handle of bytes");
    return nullptr;
  }
  return b;
}

Block* HostState::liveList(const HostValue* v, const char* service) {
  if (!v) {
    problem(std::string(service) + ": no list value given");
    return nullptr;
  }
  Block* b = live(v->contents, service);
  if (b && !b->isList) {
    problem(std::string(service) + ": handle #" + std::to_string(v->contents) + " is not a list");
    return nullptr;
  }
  return b;
}

// Blocks inside a list or database cell are refused, since disposing one here would leave its
// holder with a dead handle.
Block* HostState::disposable(ValueHandle h, const char* service) {
  Block* b = live(h, service);
  if (b && b->contained) {
    problem(std::string(service) + " on handle #" + std::to_string(h) +
            " that belongs to a list or a database cell");
    return nullptr;
  }
  return b;
}

// ---- byte storage

std::uint8_t* HostState::allocate(std::uint32_t capacity, std::uint32_t guard) {
  const std::size_t bytes = 2 * static_cast<std::size_t>(guard) + capacity;
  std::uint8_t* mem = nullptr;
  // The choice rests on capacity alone, without the guards, so freeStorage can repeat it from the
  // stored capacity and return the memory the same way.
  if (paged(capacity)) {
    const std::size_t pages = pagesFor(bytes);
    if (!admit(pages)) return nullptr;
    mem = allocatePages(bytes);
    if (!mem) {
      noteExhausted();
      return nullptr;
    }
    held += pages;
  } else {
    auto* raw = static_cast<std::uint8_t*>(take(kStorageHeader + bytes));
    if (!raw) return nullptr;
    mem = raw + kStorageHeader;
  }
  sharers(mem) = 1;
  storageCapacity(mem) = capacity;
  return mem;
}

// The guard must be the one given to allocate, because the byte and page counts are worked out
// again from it.
void HostState::freeStorage(std::uint8_t* mem, std::uint32_t guard) {
  // Read before the memory goes, since the capacity is kept with the storage itself.
  const std::uint32_t capacity = storageCapacity(mem);
  const std::size_t bytes = 2 * static_cast<std::size_t>(guard) + capacity;
  if (paged(capacity)) {
    freePages(mem);
    held -= pagesFor(bytes);
  } else {
    give(mem - kStorageHeader, kStorageHeader + bytes);
  }
}

void HostState::releaseStorage(Block& b) {
  if (b.isList || !b.mem) return;
  endLend(b);
  if (b.isLocal()) {
    if (b.guarded) std::memset(b.mem, kPoisonFill, b.room);
  } else if (--sharers(b.mem) == 0) {
    // Poison only where guards are kept: a lean host is not hunting stale pointers.
    if (b.guarded) std::memset(b.mem, kPoisonFill, 2 * b.guard() + storageCapacity(b.mem));
    freeStorage(b.mem, b.guard());
  }
  b.mem = nullptr;
}

// On failure the block still refers to the shared storage, so a caller must not write to it after
// false. The new storage holds exactly size bytes, without any spare capacity.
bool HostState::unshare(Block& b) {
  if (!shared(b)) return true;
  std::uint8_t* mem = allocate(b.size, b.guard());
  if (!mem) return false;
  // Both guards travel with the bytes: with 16-byte guards, a 100-byte value copies 132 bytes.
  std::memcpy(mem, b.mem, 2 * b.guard() + b.size);
  --sharers(b.mem);
  b.mem = mem;
  return true;
}

void HostState::writeGuards(Block& b) {
  if (!b.guarded) return;
  std::memset(b.mem, kGuardFill, kGuardBytes);
  // The trailing guard starts right after size, not after the capacity, so it has to be written
  // again whenever size changes.
  std::memset(b.mem + kGuardBytes + b.size, kGuardFill, kGuardBytes);
}

// True also means there was nothing to check: a list, no storage, or no guards.
bool HostState::checkGuards(Block& b, const char* when) {
  if (b.isList || !b.mem || !b.guarded) return true;
  const bool before = !guardIntact(b.mem, kGuardBytes);
  const bool after = !guardIntact(b.mem + kGuardBytes + b.size, kGuardBytes);
  if (before)
    problem("bytes written before handle #" + std::to_string(b.id) + " (" + std::to_string(b.size) +
            " bytes, from " + b.originText() + "), found at " + when);
  if (after)
    problem("bytes written past handle #" + std::to_string(b.id) + " (" + std::to_string(b.size) +
            " bytes, from " + b.originText() + "), found at " + when);
  // Restoring the guards keeps the same damage from being reported again at the next check.
  if (before || after) writeGuards(b);
  return !(before || after);
}

}  // namespace vessory::detail
