// The books' handles: byte storage with guards, shared by copies until one
// of them changes; lists whose bodies copies share; the attribution of a new
// handle to the call in progress; and the problems the books report.
#include <algorithm>
#include <cstring>

#include "books.h"

namespace vessory::detail {

void HostState::problem(std::string text) {
  if (tFrame)
    tFrame->problems.push_back(std::move(text));
  else
    problems.push_back(std::move(text));
}

Block* HostState::live(ValueHandle h, const char* service) {
  Block* b = find(h);
  if (!b) {
    problem(std::string(service) + ": handle #" + std::to_string(h) +
            " does not exist (never made or already disposed)");
  }
  return b;
}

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

Block* HostState::disposable(ValueHandle h, const char* service) {
  Block* b = live(h, service);
  if (b && b->contained) {
    problem(std::string(service) + " on handle #" + std::to_string(h) +
            " that belongs to a list or a database cell");
    return nullptr;
  }
  return b;
}

std::uint8_t* HostState::allocate(std::uint32_t capacity, std::uint32_t guard) {
  if (capacity >= kLendAt) return allocatePages(2 * guard + capacity + 1);
  auto* raw = static_cast<std::uint8_t*>(std::malloc(kStorageHeader + 2 * guard + capacity + 1));
  if (!raw) return nullptr;
  std::uint8_t* mem = raw + kStorageHeader;
  sharers(mem) = 1;
  storageKind(mem) = 0;
  return mem;
}

void HostState::freeStorage(std::uint8_t* mem) {
  if (storageKind(mem) != 0)
    freePages(mem);
  else
    std::free(mem - kStorageHeader);
}

bool HostState::placeStorage(Block& b, std::uint32_t n) {
  b.guard = guardBytes();
  if (n + 2 * b.guard + 1 <= kLocalRoom) {
    b.mem = b.local;
    b.capacity = kLocalRoom - 2 * b.guard - 1;
  } else {
    b.mem = allocate(n, b.guard);
    if (!b.mem) return false;
    b.capacity = n;
  }
  b.size = n;
  return true;
}

void HostState::releaseStorage(Block& b) {
  if (!b.mem) return;
  state().endLend(b);
  if (b.isLocal()) {
    if (b.guard) std::memset(b.mem, kPoisonFill, kLocalRoom);
  } else if (--sharers(b.mem) == 0) {
    // Poison only where guards are kept: a lean host is not hunting stale pointers.
    if (b.guard) std::memset(b.mem, kPoisonFill, 2 * b.guard + b.capacity);
    freeStorage(b.mem);
  }
  b.mem = nullptr;
}

bool HostState::unshare(Block& b) {
  if (!shared(b)) return true;
  std::uint8_t* mem = allocate(b.size, b.guard);
  if (!mem) return false;
  std::memcpy(mem, b.mem, 2 * b.guard + b.size);
  --sharers(b.mem);
  b.mem = mem;
  b.capacity = b.size;
  return true;
}

void HostState::writeGuards(Block& b) {
  if (!b.guard) return;
  std::memset(b.mem, kGuardFill, b.guard);
  std::memset(b.mem + b.guard + b.size, kGuardFill, b.guard);
}

bool HostState::checkGuards(Block& b, const char* when) {
  if (b.isList || !b.mem || !b.guard) return true;
  const bool before = !guardIntact(b.mem, b.guard);
  const bool after = !guardIntact(b.mem + b.guard + b.size, b.guard);
  if (before)
    problem("bytes written before handle #" + std::to_string(b.id) + " (" + std::to_string(b.size) +
            " bytes, from " + b.origin + "), found at " + when);
  if (after)
    problem("bytes written past handle #" + std::to_string(b.id) + " (" + std::to_string(b.size) +
            " bytes, from " + b.origin + "), found at " + when);
  if (before || after) writeGuards(b);
  return !(before || after);
}

Block& HostState::makeBlock(bool isList, const char* origin) {
  Block* b = pool.take();
  b->isList = isList;
  b->origin = origin;
  b->id = blocks.insert(b);
  return *b;
}

Block* HostState::makeBytes(const char* bytes, std::size_t size, const char* origin) {
  if (size > kMaxHandleSize) return nullptr;
  const auto n = static_cast<std::uint32_t>(size);
  Block& b = makeBlock(false, origin);
  if (!placeStorage(b, n)) {
    freeBlock(b.id, "no memory");
    return nullptr;
  }
  if (!bytes)
    std::memset(b.bytes(), 0, n);
  else if (n)
    std::memcpy(b.bytes(), bytes, n);
  writeGuards(b);
  return &b;
}

Block* HostState::makeList(bool record, const char* origin) {
  Block& b = makeBlock(true, origin);
  b.record = record;
  if (!b.body) b.body = ListRef::make();
  if (!b.body) {
    freeBlock(b.id, "no memory");
    return nullptr;
  }
  return &b;
}

void HostState::attribute(Block& b, bool callScoped) {
  if (!tFrame) return;
  b.owner = tFrame->id;
  b.callScoped = callScoped;
  if (!checks && !callScoped) return;
  Frame& f = *tFrame;
  if (f.made.size() >= f.sweepMadeAt) {
    std::erase_if(f.made, [&](ValueHandle h) {
      const Block* m = find(h);
      return !m || m->owner != f.id;
    });
    f.sweepMadeAt = std::max<std::size_t>(1024, 2 * f.made.size());
  }
  f.made.push_back(b.id);
}

void HostState::noteLocked(Block& b) {
  b.lockFrame = currentFrame();
  if (!tFrame) return;
  Frame& f = *tFrame;
  if (f.locked.size() >= f.sweepLockedAt) {
    std::erase_if(f.locked, [&](ValueHandle h) {
      const Block* m = find(h);
      return !m || m->locks == 0 || m->lockFrame != f.id;
    });
    f.sweepLockedAt = std::max<std::size_t>(1024, 2 * f.locked.size());
  }
  f.locked.push_back(b.id);
}

void HostState::freeBlock(ValueHandle h, const char* when) {
  Block* b = blocks.erase(h);
  if (!b) return;
  if (b->isList) {
    if (b->body.sole()) {
      ListBody& items = b->items();
      for (std::uint32_t i = 0; i < items.size(); ++i)
        if (ownsHandle(items.value(i).typeCode)) freeBlock(items.value(i).contents, when);
    }
  } else if (b->mem) {
    checkGuards(*b, when);
    releaseStorage(*b);
  }
  b->recycle();
  pool.give(b);
}

bool HostState::copyValue(const HostValue& from, HostValue* to, const char* service,
                          const char* origin) {
  *to = from;
  if (!ownsHandle(from.typeCode)) return true;
  Block* src = live(from.contents, service);
  if (!src) return false;
  ValueHandle copy = copyBlock(*src, origin);
  if (!copy) return false;
  to->contents = copy;
  return true;
}

ValueHandle HostState::copyBlock(const Block& src, const char* origin) {
  if (!src.isList) {
    if (!src.mem) return 0;
    Block& b = makeBlock(false, origin);
    b.guard = src.guard;
    b.size = src.size;
    b.capacity = src.capacity;
    if (src.isLocal()) {
      b.mem = b.local;
      std::memcpy(b.local, src.local, kLocalRoom);
    } else {
      ++sharers(src.mem);
      b.mem = src.mem;
      // Its holder may still write through the lock: the copy must not see that.
      if (src.locks > 0 && !unshare(b)) {
        --sharers(src.mem);
        b.mem = nullptr;
        freeBlock(b.id, "no memory");
        return 0;
      }
    }
    return b.id;
  }
  Block& list = makeBlock(true, origin);
  list.record = src.record;
  list.body = src.body;
  return list.id;
}

bool HostState::unshareList(Block& list) {
  if (list.body.sole()) return true;
  ListRef own = ListRef::make();
  ListBody& from = *list.body;
  bool room = own && own->reserve(from.size() + 1);
  for (std::uint32_t i = 0; room && i < from.size(); ++i) {
    HostValue copy = from.value(i);
    ValueHandle c = 0;
    if (ownsHandle(copy.typeCode)) {
      Block* child = find(copy.contents);
      c = child ? copyBlock(*child, child->origin) : 0;
      if (child && !c) {
        room = false;
        break;
      }
      copy.contents = c;
      if (c) find(c)->contained = true;
    }
    if (!own->push(copy, from.name(i), list.record)) {
      if (c) freeBlock(c, "copy");
      room = false;
    }
  }
  if (!room) {  // out of memory half-way: give up
    if (own)
      for (std::uint32_t i = 0; i < own->size(); ++i)
        if (ownsHandle(own->value(i).typeCode)) freeBlock(own->value(i).contents, "copy");
    return false;
  }
  list.body = std::move(own);
  return true;
}

void HostState::contain(const HostValue& v) {
  if (!ownsHandle(v.typeCode)) return;
  if (Block* b = find(v.contents)) {
    b->contained = true;
    b->owner = 0;
    b->callScoped = false;
  }
}

}  // namespace vessory::detail
