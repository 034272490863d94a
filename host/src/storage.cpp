// The books' handles: byte storage with guards (short bytes in the record's
// own allocation, long storage shared by copies until one of them changes);
// list bodies copies share, and the names records share; the attribution of
// a new handle to the call in progress; the host's own memory with its
// budget; and the problems the books report, exhaustion among them.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "books.h"

namespace vessory::detail {

ThreadSlot<const char> tService;

// Counts instead of writing a text, since building a string could itself need memory and throw out
// of a noexcept function. Within a call the first service to run out is remembered and later ones
// just raise the count.
void noteExhausted() noexcept {
  ++state().exhaustedTotal;
  if (Frame* f = tFrame) {
    if (f->exhaustions++ == 0) f->firstExhausted = tService ? tService : "the host";
    return;
  }
  // Outside a call: counted under the books' lock, reported by takeProblems.
  HostState& s = state();
  Lock lock(s.mu);  // re-entrant on the thread that holds it
  ++s.exhaustedOutside;
}

// Takes no lock itself: outside a call the text goes to the host's shared list, so the caller must
// already hold the books' lock.
void HostState::problem(std::string text) {
  if (tFrame)
    tFrame->problems.push_back(std::move(text));
  else
    problems.push_back(std::move(text));
}

// ---- the host's own memory

bool HostState::admit(std::size_t more) {
  // A budget of 0 means no limit. With a budget of 1000 and 900 held, 100 more pass and 101 are
  // refused. This only asks; the caller raises held once it really has the memory.
  if (faults.allocationBudget && held + more > faults.allocationBudget) {
    noteExhausted();
    return false;
  }
  return true;
}

// The size alone decides the source: 256 bytes come from the pool, 257 from malloc. The block does
// not record which, so give() and retake() must be told the same size again, or the block goes
// back to the wrong allocator and held drifts.
void* HostState::take(std::size_t bytes) {
  if (!admit(bytes)) return nullptr;
  void* p = bytes <= SmallPool::kMaxBytes ? small.take(bytes) : std::malloc(bytes);
  if (!p) {
    noteExhausted();
    return nullptr;
  }
  held += bytes;
  return p;
}

// On nullptr the old block is untouched and still counted, so the caller goes on using p.
void* HostState::retake(void* p, std::size_t from, std::size_t to) {
  // Pool blocks cannot be resized, so the bytes move to a new block when either size is in the
  // pool's range. Both blocks count for a moment: growing 200 bytes to 300 needs 300 free in the
  // budget, not 100.
  if (from <= SmallPool::kMaxBytes || to <= SmallPool::kMaxBytes) {
    void* q = take(to);
    if (!q) return nullptr;
    std::memcpy(q, p, std::min(from, to));
    give(p, from);
    return q;
  }
  // Between two heap sizes the budget is asked for the difference only, 150 for growing 300 to
  // 450, and not at all for shrinking.
  if (to > from && !admit(to - from)) return nullptr;
  void* q = std::realloc(p, to);
  if (!q) {
    noteExhausted();
    return nullptr;
  }
  held = held - from + to;
  return q;
}

void HostState::give(void* p, std::size_t bytes) {
  if (!p) return;
  if (bytes <= SmallPool::kMaxBytes)
    small.give(p);
  else
    std::free(p);
  held -= bytes;
}

// ---- looking blocks up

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
  // A contained block is freed by its container. Disposing it here would leave the container
  // holding the number of a block that is gone.
  if (b && b->contained) {
    problem(std::string(service) + " on handle #" + std::to_string(h) +
            " that belongs to a list or a database cell");
    return nullptr;
  }
  return b;
}

// ---- byte storage

std::uint8_t* HostState::allocate(std::uint32_t capacity, std::uint32_t guard) {
  // The layout is guard, bytes, guard, and the returned pointer is at the front guard, not at the
  // bytes. Unpaged storage also has a header in front of that pointer.
  const std::size_t bytes = 2 * static_cast<std::size_t>(guard) + capacity;
  std::uint8_t* mem = nullptr;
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

void HostState::freeStorage(std::uint8_t* mem, std::uint32_t guard) {
  // The amount given back is worked out again from the stored capacity and the guard, so both must
  // be what allocate() was given.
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
  // Local bytes are part of the record's allocation, so they are only poisoned here; freeBlock
  // returns the memory with the record.
  if (b.isLocal()) {
    if (b.guarded) std::memset(b.mem, kPoisonFill, b.room);
  } else if (--sharers(b.mem) == 0) {
    // Poison only where guards are kept: a lean host is not hunting stale pointers.
    if (b.guarded) std::memset(b.mem, kPoisonFill, 2 * b.guard() + storageCapacity(b.mem));
    freeStorage(b.mem, b.guard());
  }
  b.mem = nullptr;
}

// Call before writing to bytes that copies may share. On false the block still shares its old
// storage and nothing has changed.
bool HostState::unshare(Block& b) {
  if (!shared(b)) return true;
  std::uint8_t* mem = allocate(b.size, b.guard());
  if (!mem) return false;
  // The new capacity is just b.size, so spare room is not carried over. Both guards are copied as
  // they stand, which keeps earlier damage visible to checkGuards.
  std::memcpy(mem, b.mem, 2 * b.guard() + b.size);
  --sharers(b.mem);
  b.mem = mem;
  return true;
}

// The rear guard starts right after the last byte in use, not at the end of the capacity, so it
// must be written again whenever size changes.
void HostState::writeGuards(Block& b) {
  if (!b.guarded) return;
  std::memset(b.mem, kGuardFill, kGuardBytes);
  std::memset(b.mem + kGuardBytes + b.size, kGuardFill, kGuardBytes);
}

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
  // Restoring the guards makes one overwrite be reported once, not again at every later check.
  if (before || after) writeGuards(b);
  return !(before || after);
}

// ---- blocks

Block* HostState::makeBlock(bool isList, Origin origin, std::uint32_t room) {
  auto* b = static_cast<Block*>(take(sizeof(Block) + room));
  if (!b) return nullptr;
  // Only the record is cleared; the room behind it holds whatever was there until makeBytes fills
  // it. The zeros mean no owner, no locks, not contained and no storage.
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
  // A size over the limit is refused without being noted as exhaustion.
  if (size > kMaxHandleSize) return nullptr;
  const auto n = static_cast<std::uint32_t>(size);
  const std::uint32_t g = guard ? kGuardBytes : 0;
  // Short bytes live in the record's own allocation; long ones in storage.
  const std::uint32_t local = n + 2 * g;
  // The guards count towards the room, so a size that fits in the record without guards may need
  // separate storage with them.
  const bool inRecord = !paged(n) && local <= Block::kMaxRoom;
  Block* b = makeBlock(false, origin, inRecord ? local : 0);
  if (!b) return nullptr;
  b->guarded = guard;
  if (inRecord) {
    b->mem = b->roomBytes();
  } else if (!(b->mem = allocate(n, g))) {
    // mem is null here, so freeBlock gives back just the record and its number.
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
  Block* b = makeBlock(true, origin, 0);
  if (!b) return nullptr;
  b->record = record;
  constexpr std::uint32_t kFirstRoom = 4;  // a row of a few columns grows once or not at all
  b->body = static_cast<ListBody*>(take(ListBody::bytesFor(kFirstRoom)));
  if (!b->body) {
    freeBlock(b->id, "no memory");
    return nullptr;
  }
  *b->body = ListBody{1, 0, kFirstRoom, nullptr, {}};
  return b;
}

// On false the block has already been freed, so the caller must not touch b again. Outside a call
// there is nothing to attribute and the block keeps owner 0.
bool HostState::attribute(Block& b, bool callScoped) {
  if (!tFrame) return true;
  b.owner = tFrame->id;
  b.callScoped = callScoped;
  // Without checks, only call-scoped handles need to be listed in the frame; others just carry the
  // owner's number.
  if (!checks && !callScoped) return true;
  Frame& f = *tFrame;
  try {
    // Drops handles that were freed or passed to a container, so a long call's list does not grow
    // with every handle it ever made. The next sweep waits for the list to double: 1500 survivors
    // put it at 3000, 100 at the minimum of 1024.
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
  b.lockFrame = currentFrame();
  if (!tFrame) return;
  Frame& f = *tFrame;
  if (f.locked.size() >= f.sweepLockedAt) {
    // Keeps only blocks still locked by this frame, with the same doubling threshold as in
    // attribute().
    std::erase_if(f.locked, [&](ValueHandle h) {
      const Block* m = find(h);
      return !m || m->locks == 0 || m->lockFrame != f.id;
    });
    f.sweepLockedAt = std::max<std::size_t>(1024, 2 * f.locked.size());
  }
  f.locked.push_back(b.id);  // throws out of lockHandle's body, which answers null
}

void HostState::freeBlock(ValueHandle h, const char* when) {
  // The number is removed first, so lookups fail from here on. For a list, dropBody calls back
  // into this function for each owned element, which frees nested lists too.
  Block* b = blocks.erase(h);
  if (!b) return;
  if (b->isList) {
    if (b->body) dropBody(*b, when);
  } else if (b->mem) {
    checkGuards(*b, when);
    releaseStorage(*b);
  }
  give(b, sizeof(Block) + b->room);
}

// ---- list bodies and names

Name* HostState::holdName(std::string_view name) {
  // Equal names share one record, counted by refs; each successful call must be matched by one
  // dropName.
  if (auto it = names.find(name); it != names.end()) {
    ++it->second->refs;
    return it->second;
  }
  auto* n = static_cast<Name*>(take(Name::bytesFor(name.size())));
  if (!n) return nullptr;
  n->refs = 1;
  n->length = static_cast<std::uint32_t>(name.size());
  if (!name.empty()) std::memcpy(n->text, name.data(), name.size());
  try {
    // The map's key is a view of the text inside the record itself, so the record must outlive its
    // entry. That is why dropName erases the entry before giving the memory back.
    names.emplace(n->view(), n);
  } catch (...) {
    noteExhausted();
    give(n, Name::bytesFor(n->length));
    return nullptr;
  }
  return n;
}

void HostState::dropName(Name* n) {
  if (!n || --n->refs > 0) return;
  names.erase(n->view());
  give(n, Name::bytesFor(n->length));
}

// The body must have no other sharer, since growing may move it and leave the others with a stale
// pointer; unshareList comes first. On false the value was not stored and still belongs to the
// caller.
bool HostState::push(Block& list, HostValue v, std::string_view name) {
  ListBody* body = list.body;
  if (body->size == body->room) {
    // Half as much again: a long list's growth costs few copies of it, and
    // little room stands empty at its end.
    const std::uint32_t room = body->room + std::max<std::uint32_t>(2, body->room / 2);
    if (body->names) {
      auto** names = static_cast<Name**>(
          retake(body->names, sizeof(Name*) * body->room, sizeof(Name*) * room));
      if (!names) return false;
      body->names = names;
    }
    auto* grown = static_cast<ListBody*>(
        retake(body, ListBody::bytesFor(body->room), ListBody::bytesFor(room)));
    if (!grown) {
      // The names' room goes back to the values' (shrinking gives memory back).
      if (body->names)
        if (void* back = retake(body->names, sizeof(Name*) * room, sizeof(Name*) * body->room))
          body->names = static_cast<Name**>(back);
      return false;
    }
    body = list.body = grown;
    body->room = room;
  }
  // A record's names array is made at its first push, with the same room as the values; a plain
  // list has none.
  if (list.record && !body->names) {
    body->names = static_cast<Name**>(take(sizeof(Name*) * body->room));
    if (!body->names) return false;
    std::memset(body->names, 0, sizeof(Name*) * body->room);
  }
  if (list.record) {
    Name* n = holdName(name);
    if (!n) return false;
    body->names[body->size] = n;
  }
  body->values[body->size++] = v;
  return true;
}

void HostState::dropBody(Block& list, const char* when) {
  ListBody* body = list.body;
  list.body = nullptr;
  // Other lists still use the body, so its elements and names stay. The last sharer frees them.
  if (--body->sharers > 0) return;
  for (std::uint32_t i = 0; i < body->size; ++i) {
    if (ownsHandle(body->values[i].typeCode)) freeBlock(body->values[i].contents, when);
    if (body->names) dropName(body->names[i]);
  }
  if (body->names) give(body->names, sizeof(Name*) * body->room);
  give(body, ListBody::bytesFor(body->room));
}

// ---- copies

bool HostState::copyValue(const HostValue& from, HostValue* to, const char* service, Origin origin,
                          bool forCaller) {
  *to = from;
  // Plain values are complete after the assignment above. For the others, *to still names the
  // source's block until the copy succeeds, so on false it must not be disposed or handed on.
  if (!ownsHandle(from.typeCode)) return true;
  Block* src = live(from.contents, service);
  if (!src) return false;
  ValueHandle copy = copyBlock(*src, origin, forCaller);
  if (!copy) return false;
  to->contents = copy;
  return true;
}

bool HostState::handOut(const HostValue& from, HostValue* out, const char* service,
                        Origin origin, bool callScoped) {
  // A local copy keeps the source's own handle from reaching the caller on failure; the caller
  // then sees the type with handle 0.
  HostValue copy;
  if (!copyValue(from, &copy, service, origin, true)) {
    if (ownsHandle(from.typeCode)) *out = HostValue{from.typeCode, 0};
    return false;
  }
  if (ownsHandle(copy.typeCode) && !attribute(*find(copy.contents), callScoped)) {
    *out = HostValue{copy.typeCode, 0};
    return false;
  }
  *out = copy;
  return true;
}

// The new block has no owner and is not contained; the caller must attribute or contain it. A list
// copy costs one record, as the body is shared until unshareList splits it.
ValueHandle HostState::copyBlock(const Block& src, Origin origin, bool forCaller) {
  if (src.isList) {
    Block* list = makeBlock(true, origin, 0);
    if (!list) return 0;
    list->record = src.record;
    list->body = src.body;
    ++list->body->sharers;
    return list->id;
  }
  if (!src.mem) return 0;
  if (src.isLocal() || !paged(storageCapacity(src.mem))) {
    // Short bytes are copied: the copy's own record holds them.
    Block* b = makeBytes(reinterpret_cast<const char*>(src.bytes()), src.size, origin,
                         forCaller && guarding());
    return b ? b->id : 0;
  }
  Block* b = makeBlock(false, origin, 0);
  if (!b) return 0;
  // Guards lie inside the shared storage and shift where the bytes begin, so the copy must follow
  // the source here, whatever forCaller says.
  b->guarded = src.guarded;
  b->size = src.size;
  ++sharers(src.mem);
  b->mem = src.mem;
  // Its holder may still write through the lock: the copy must not see that.
  if (src.locks > 0 && !unshare(*b)) {
    // Undoes the sharing by hand and clears mem, so that freeBlock does not release the source's
    // storage a second time.
    --sharers(src.mem);
    b->mem = nullptr;
    freeBlock(b->id, "no memory");
    return 0;
  }
  return b->id;
}

// Copies one level only: a child list gets its own record but goes on sharing its body until it is
// changed itself. On false the list keeps the shared body.
bool HostState::unshareList(Block& list) {
  ListBody* from = list.body;
  if (from->sharers == 1) return true;
  auto* own = static_cast<ListBody*>(take(ListBody::bytesFor(from->room)));
  if (!own) return false;
  *own = ListBody{1, 0, from->room, nullptr, {}};
  bool room = true;
  if (from->names) {
    own->names = static_cast<Name**>(take(sizeof(Name*) * from->room));
    room = own->names != nullptr;
  }
  for (std::uint32_t i = 0; room && i < from->size; ++i) {
    HostValue copy = from->values[i];
    if (ownsHandle(copy.typeCode)) {
      Block* child = find(copy.contents);
      const ValueHandle c = child ? copyBlock(*child, Origin::copy, false) : 0;
      if (child && !c) {
        room = false;
        break;
      }
      copy.contents = c;
      if (c) find(c)->contained = true;
    }
    if (own->names) {
      own->names[i] = from->names[i];
      if (own->names[i]) ++own->names[i]->refs;
    }
    // size rises only once the element and its name are complete, so the clean-up below frees
    // exactly what was copied.
    own->values[own->size++] = copy;
  }
  if (!room) {  // out of memory half-way: give up
    // A temporary block lets dropBody free the half-made body, its child copies and its name
    // references.
    Block scratch{};
    scratch.isList = true;
    scratch.body = own;
    dropBody(scratch, "copy");
    return false;
  }
  // Given up last, so a failure on the way leaves the count right. It cannot reach 0, as a sole
  // sharer returned at the top.
  --from->sharers;
  list.body = own;
  return true;
}

void HostState::contain(const HostValue& v) {
  if (!ownsHandle(v.typeCode)) return;
  if (Block* b = find(v.contents)) {
    b->contained = true;
    // With no owner, the block no longer counts as the call's: the sweep in attribute() drops it
    // from the frame's list, and disposable() refuses it from now on.
    b->owner = 0;
    b->callScoped = false;
  }
}

}  // namespace vessory::detail
