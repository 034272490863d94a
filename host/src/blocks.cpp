// Making and freeing blocks (byte handles, lists, records), and the
// attribution of a new handle to the call in progress.
#include <cstring>
#include <utility>

#include "books.h"

namespace vessory::detail {

// ---- blocks

Block* HostState::makeBlock(bool isList, Origin origin, std::uint32_t room) {
  auto* b = static_cast<Block*>(take(sizeof(Block) + room));
  if (!b) return nullptr;
  std::memset(static_cast<void*>(b), 0, sizeof(Block));
  b->isList = isList;
  b->originCode = static_cast<std::uint8_t>(origin);
  b->room = static_cast<std::uint16_t>(room);
  b->id = blocks.insert(b);
  if (!b->id) {
    noteExhausted();
    give(b, sizeof(Block) + room);
    return nullptr;
  }
  return b;
}

Block* HostState::makeBytes(const char* bytes, std::size_t size, Origin origin, bool guard) {
  if (size > kMaxHandleSize) return nullptr;
  const auto n = static_cast<std::uint32_t>(size);
  const std::uint32_t g = guard ? kGuardBytes : 0;
  // Short bytes live in the record's own allocation; long ones in storage.
  const std::uint32_t local = n + 2 * g;
  const bool inRecord = !paged(n) && local <= Block::kMaxRoom;
  Block* b = makeBlock(false, origin, inRecord ? local : 0);
  if (!b) return nullptr;
  b->guarded = guard;
  if (inRecord) {
    b->mem = b->roomBytes();
  } else if (!(b->mem = allocate(n, g))) {
    freeBlock(b->id, "no memory");
    return nullptr;
  }
  b->size = n;
  if (!bytes)
    std::memset(b->bytes(), 0, n);
  else if (n)
    std::memcpy(b->bytes(), bytes, n);
  writeGuards(*b);
  return b;
}

Block* HostState::makeList(bool record, Origin origin) {
  if (spareList) return reuseSpareList(record, origin);
  Block* b = makeBlock(true, origin, 0);
  if (!b) return nullptr;
  b->record = record;
  b->body = static_cast<ListBody*>(take(ListBody::bytesFor(kFirstListRoom)));
  if (!b->body) {
    freeBlock(b->id, "no memory");
    return nullptr;
  }
  *b->body = ListBody{1, 0, kFirstListRoom, nullptr, {}};
  return b;
}

// The spare is taken as a new list's two allocations would be: against the
// budget, and counted as held again.
Block* HostState::reuseSpareList(bool record, Origin origin) {
  if (!admit(kSpareListBytes)) return nullptr;
  Block* b = spareList;
  const ValueHandle id = blocks.insert(b);
  if (!id) {
    noteExhausted();
    return nullptr;
  }
  spareList = nullptr;
  held += kSpareListBytes;
  ListBody* body = b->body;
  std::memset(static_cast<void*>(b), 0, sizeof(Block));
  b->id = id;
  b->isList = true;
  b->record = record;
  b->originCode = static_cast<std::uint8_t>(origin);
  b->body = body;
  return b;
}

bool HostState::keepAsSpare(Block& list, const char* when) {
  ListBody* body = list.body;
  if (spareList || body->sharers != 1 || body->room != kFirstListRoom) return false;
  freeItems(*body, when);  // a list among them may have become the spare
  if (body->names) give(body->names, sizeof(Name*) * body->room);
  body->names = nullptr;
  body->size = 0;
  if (spareList) return false;  // the empty body is freed as any other
  held -= kSpareListBytes;
  spareList = &list;
  return true;
}

void HostState::freeSpareList() {
  Block* b = std::exchange(spareList, nullptr);
  if (!b) return;
  held += kSpareListBytes;
  give(b->body, ListBody::bytesFor(kFirstListRoom));
  give(b, sizeof(Block));
}

bool HostState::attribute(Block& b, bool callScoped) {
  Frame* const frame = tFrame;  // one read of the thread's slot
  if (!frame) return true;
  Frame& f = *frame;
  b.owner = f.id;
  b.callScoped = callScoped;
  if (!checks && !callScoped) return true;
  try {
    if (f.made.size() >= f.sweepMadeAt) {
      std::erase_if(f.made, [&](ValueHandle h) {
        const Block* m = find(h);
        return !m || m->owner != f.id;
      });
      f.sweepMadeAt = std::max<std::size_t>(1024, 2 * f.made.size());
    }
    f.made.push_back(b.id);
  } catch (...) {
    // Unattributed, it could be neither freed nor told as a leak.
    noteExhausted();
    b.owner = 0;
    freeBlock(b.id, "no memory");
    return false;
  }
  return true;
}

void HostState::noteLocked(Block& b) {
  Frame* const frame = tFrame;  // one read of the thread's slot
  b.lockFrame = frame ? frame->id : 0;
  if (!frame) return;
  Frame& f = *frame;
  if (f.locked.size() >= f.sweepLockedAt) {
    std::erase_if(f.locked, [&](ValueHandle h) {
      const Block* m = find(h);
      return !m || m->locks == 0 || m->lockFrame != f.id;
    });
    f.sweepLockedAt = std::max<std::size_t>(1024, 2 * f.locked.size());
  }
  f.locked.push_back(b.id);  // throws out of lockHandle's body, which answers null
}

void HostState::freeBlock(ValueHandle h, const char* when) {
  Block* b = blocks.erase(h);
  if (!b) return;
  if (b->isList) {
    if (b->body && keepAsSpare(*b, when)) return;
    if (b->body) dropBody(*b, when);
  } else if (b->mem) {
    checkGuards(*b, when);
    releaseStorage(*b);
  }
  give(b, sizeof(Block) + b->room);
}

}  // namespace vessory::detail
