// The plain host's services: each does the least a host can do. Records and
// list bodies come from free lists, short values live in the record, and a
// copy of a list shares its body until one of them is added to, so that a
// service costs about a plain call.
#include "plain_host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

namespace {

constexpr RootRef kRoot = 1;
constexpr std::uint32_t kMaxConnections = 4;  // ".maxConnections" of every data source
constexpr std::uint32_t kLocalBytes = 40;
constexpr std::uint32_t kLocalItems = 8;

// For the other types contents is a plain number, such as the long 4 that getTableValue gives, so
// it must not be followed or freed as a block.
bool ownsHandle(TypeCode t) { return t == kTypeText || t == kTypeData || t == kTypeList; }

// Objects of T from chunks, kept on a free list.
template <class T>
class FreeList {
 public:
  // Objects come back as they were given, not reset: whoever calls give must first put the fields
  // in their starting state. Chunks are never moved or returned while the list lives, so an
  // object's address can serve as a handle. There is no lock, so calls must not overlap.
  T* take() {
    if (!free_) {
      chunks_.emplace_back(new T[kChunk]);
      for (std::size_t i = 0; i < kChunk; ++i) give(&chunks_.back()[i]);
    }
    T* t = free_;
    free_ = t->nextFree;
    return t;
  }
  void give(T* t) {
    t->nextFree = free_;
    free_ = t;
  }

 private:
  static constexpr std::size_t kChunk = 4096;
  std::vector<std::unique_ptr<T[]>> chunks_;
  T* free_ = nullptr;
};

// Bytes too long for a record: a count of holders (getListItem copies
// share them), then the bytes.
struct Storage {
  std::uint32_t holders;
  char bytes[1];
};
// The bytes start uninitialised and the count at one, for the block that asked. Gives nullptr when
// memory runs out.
Storage* makeStorage(std::uint32_t capacity) {
  auto* s = static_cast<Storage*>(std::malloc(sizeof(Storage) + capacity));
  if (s) s->holders = 1;
  return s;
}
// Accepts nullptr, which is what a block with local bytes has.
void release(Storage* s) {
  if (s && --s->holders == 0) std::free(s);
}

// A list's items, shared by copies of the list until one is added to.
struct Body {
  Body* nextFree = nullptr;
  std::uint32_t holders = 0;
  std::uint32_t count = 0;
  std::uint32_t room = kLocalItems;
  // Points into the body itself until a ninth item is added, so a Body must stay where it is and
  // never be copied as a whole.
  HostValue* items = local;
  // Runs parallel to items: entry i names item i, and an item added without a name gets an empty
  // entry to keep the two in step.
  std::vector<std::string>* names = nullptr;  // a record's
  HostValue local[kLocalItems];
};

struct Block {
  Block* nextFree = nullptr;
  bool isList = false;
  bool record = false;
  bool itemCopy = false;  // from getListItem: never written to, so never unshared
  std::uint32_t size = 0;
  std::uint32_t capacity = 0;
  char* bytes = nullptr;       // local, or storage->bytes
  Storage* storage = nullptr;  // bytes of their own, or nullptr
  Body* body = nullptr;        // lists
  char local[kLocalBytes];
};

FreeList<Block> blocks;
FreeList<Body> bodies;

Block* block(ValueHandle h) { return reinterpret_cast<Block*>(h); }
// A handle is the block's address, so finding the block costs one cast. It must come from this
// host and not have been disposed.
ValueHandle handleOf(Block* b) {
  return static_cast<ValueHandle>(reinterpret_cast<std::uintptr_t>(b));
}

void freeBlock(Block* b);

// Drops one holder; the last one frees the items, which may be lists themselves and come back here
// through freeBlock. The fields are then reset because the next take hands the body out as it is,
// with holders already at 0.
void releaseBody(Body* body) {
  if (--body->holders > 0) return;
  for (std::uint32_t i = 0; i < body->count; ++i)
    if (ownsHandle(body->items[i].typeCode)) freeBlock(block(body->items[i].contents));
  if (body->items != body->local) std::free(body->items);
  delete body->names;
  body->count = 0;
  body->room = kLocalItems;
  body->items = body->local;
  body->names = nullptr;
  bodies.give(body);
}

void freeBlock(Block* b) {
  if (b->isList)
    releaseBody(b->body);
  else
    release(b->storage);
  // size, capacity and bytes may stay stale: the functions that make a block of bytes set all
  // three.
  b->isList = b->record = b->itemCopy = false;
  b->storage = nullptr;
  b->body = nullptr;
  blocks.give(b);
}

Block* bytesBlock(std::uint32_t size) {
  Block* b = blocks.take();
  b->size = size;
  if (size <= kLocalBytes) {
    b->bytes = b->local;
    b->capacity = kLocalBytes;
  } else {
    b->storage = makeStorage(size);
    b->bytes = b->storage->bytes;
    b->capacity = size;
  }
  return b;
}

Block* listBlock(bool record, Body* body) {
  Block* b = blocks.take();
  b->isList = true;
  b->record = record;
  b->body = body;
  // A body fresh from the free list goes from 0 to 1 holder here, a shared one goes up by one.
  ++body->holders;
  return b;
}

// A copy of a value's handle: short bytes copied, longer ones shared until
// the copy or the source is locked, a list sharing the body.
ValueHandle copyOf(ValueHandle h, bool forItem) {
  Block* src = block(h);
  if (src->isList) return handleOf(listBlock(src->record, src->body));
  // Asks for storage, not for size: a block that once outgrew its local bytes keeps its storage
  // after shrinking, and is still shared.
  if (src->storage) {
    Block* b = blocks.take();
    b->size = src->size;
    b->capacity = src->capacity;
    b->storage = src->storage;
    b->bytes = src->bytes;
    b->itemCopy = forItem;
    ++src->storage->holders;
    return handleOf(b);
  }
  Block* b = bytesBlock(src->size);
  std::memcpy(b->bytes, src->bytes, src->size);
  return handleOf(b);
}

// Gives the list a body of its own before it is added to.
void unshare(Block* list) {
  Body* from = list->body;
  if (from->holders == 1) return;
  Body* own = bodies.take();
  own->holders = 1;
  if (from->count > kLocalItems) {
    own->items = static_cast<HostValue*>(std::malloc(sizeof(HostValue) * from->count));
    own->room = from->count;
  }
  for (std::uint32_t i = 0; i < from->count; ++i) {
    HostValue v = from->items[i];
    if (ownsHandle(v.typeCode)) v.contents = copyOf(v.contents, false);
    own->items[i] = v;
  }
  own->count = from->count;
  if (from->names) own->names = new std::vector<std::string>(*from->names);
  // At least one other holder remains, so the old body needs no release.
  --from->holders;
  list->body = own;
}

ValueHandle HOSTAPI newHandle(std::uint32_t size) {
  Block* b = bytesBlock(size);
  std::memset(b->bytes, 0, size);
  return handleOf(b);
}

ValueHandle HOSTAPI setHandleSize(ValueHandle h, std::uint32_t size) {
  Block* b = block(h);
  // Shared bytes are left even when shrinking, since a later growth would zero them under the
  // other holder. Growing at least doubles the capacity, so repeated appends seldom copy: from 40
  // local bytes, a size of 41 gives 80.
  if (size > b->capacity || (b->storage && b->storage->holders > 1)) {
    const std::uint32_t capacity = std::max(size, 2 * b->capacity);
    Storage* s = makeStorage(capacity);
    if (!s) return 0;
    std::memcpy(s->bytes, b->bytes, std::min(size, b->size));
    release(b->storage);
    b->storage = s;
    b->bytes = s->bytes;
    b->capacity = capacity;
  }
  // Clears what an earlier, longer value left: going from 10 bytes to 4 and back to 10 zeroes
  // bytes 4 to 9.
  if (size > b->size) std::memset(b->bytes + b->size, 0, size - b->size);
  b->size = size;
  return h;
}

// Bytes shared with a copy get a copy of their own first, unless the block
// is a getListItem copy (trusted never to be written to).
char* HOSTAPI lockHandle(ValueHandle h) {
  Block* b = block(h);
  if (b->storage && b->storage->holders > 1 && !b->itemCopy) {
    Storage* own = makeStorage(b->size);
    if (!own) return nullptr;
    std::memcpy(own->bytes, b->bytes, b->size);
    // The count falls by one, so a source left as sole holder can be locked later without a copy.
    release(b->storage);
    b->storage = own;
    b->bytes = own->bytes;
    b->capacity = b->size;
  }
  return b->bytes;
}
void HOSTAPI unlockHandle(ValueHandle) {}
void HOSTAPI disposeHandle(ValueHandle h) { freeBlock(block(h)); }
std::uint32_t HOSTAPI getHandleSize(ValueHandle h) {
  const Block* b = block(h);
  // A list has no bytes of its own, so its size is worked out from the count: 4 when empty, 28
  // with three items.
  return b->isList ? 4 + 8 * b->body->count : b->size;
}
RootRef HOSTAPI getCurrentRoot() { return kRoot; }

HostBool HOSTAPI countTableItems(RootRef, const HostString*, std::uint32_t* count) {
  if (count) *count = 0;
  return 0;
}
HostBool HOSTAPI getTableItemName(RootRef, const HostString*, std::uint32_t, HostString* name) {
  if (name) name->length = 0;
  return 0;
}
// The data source's .maxConnections; no other cell is set (a .queryTimeout
// would send every statement to a thread of its own).
HostBool HOSTAPI getTableValue(RootRef, const HostString* path, HostValue* value) {
  static constexpr std::string_view kLimit = ".maxConnections";
  const std::string_view p(path->text, path->length);
  if (p.size() < kLimit.size() || p.substr(p.size() - kLimit.size()) != kLimit) {
    *value = HostValue{0, 0};
    return 0;
  }
  *value = HostValue{kTypeLong, kMaxConnections};
  return 1;
}
HostBool HOSTAPI setTableValue(RootRef, const HostString*, const HostValue*) { return 0; }
void HOSTAPI disposeValue(RootRef, HostValue* value) {
  if (value && ownsHandle(value->typeCode) && value->contents) freeBlock(block(value->contents));
}
void HOSTAPI getErrorString(char* buffer256) { buffer256[0] = '\0'; }
HostBool HOSTAPI evaluateScript(const char*, std::uint32_t, HostValue* result) {
  *result = HostValue{kTypeLong, 1};
  return 1;
}
HostBool HOSTAPI newList(RootRef, HostValue* list, std::uint32_t isRecord) {
  Body* body = bodies.take();
  *list = HostValue{kTypeList, handleOf(listBlock(isRecord != 0, body))};
  return 1;
}
HostBool HOSTAPI getListSize(RootRef, const HostValue* list, std::uint32_t* count) {
  *count = block(list->contents)->body->count;
  return 1;
}
HostBool HOSTAPI getListItem(RootRef, const HostValue* list, std::uint32_t index, void*,
                             HostValue* item) {
  const HostValue v = block(list->contents)->body->items[index - 1];
  *item = v;
  if (ownsHandle(v.typeCode)) item->contents = copyOf(v.contents, true);
  return 1;
}
HostBool HOSTAPI addListItem(RootRef, HostValue* list, const HostString* name,
                             const HostValue* item) {
  Block* b = block(list->contents);
  unshare(b);
  Body* body = b->body;
  if (body->count == body->room) {
    auto* grown = static_cast<HostValue*>(std::malloc(sizeof(HostValue) * body->room * 2));
    if (!grown) return 0;
    std::memcpy(grown, body->items, sizeof(HostValue) * body->count);
    if (body->items != body->local) std::free(body->items);
    body->items = grown;
    body->room *= 2;
  }
  HostValue copy = *item;
  if (ownsHandle(copy.typeCode)) copy.contents = copyOf(copy.contents, false);
  body->items[body->count++] = copy;
  if (b->record) {
    if (!body->names) body->names = new std::vector<std::string>();
    body->names->emplace_back(name ? name->text : "", name ? name->length : 0);
  }
  return 1;
}
HostBool HOSTAPI coerceValue(HostValue*, TypeCode) { return 0; }

// Fills the slots this host does not serve, so that a call to one stops the process at once.
void HOSTAPI never() { std::abort(); }

HostServices makeTable() {
  HostServices t{};
  t.newHandle = newHandle;
  t.setHandleSize = setHandleSize;
  t.lockHandle = lockHandle;
  t.unlockHandle = unlockHandle;
  t.disposeHandle = disposeHandle;
  t.getHandleSize = getHandleSize;
  t.getCurrentRoot = getCurrentRoot;
  t.slot7 = t.slot8 = t.slot9 = t.slot10 = t.slot11 = t.slot12 = t.slot13 = never;
  t.countTableItems = countTableItems;
  t.getTableItemName = getTableItemName;
  t.getTableValue = getTableValue;
  t.setTableValue = setTableValue;
  t.slot18 = t.slot19 = never;
  t.disposeValue = disposeValue;
  t.getErrorString = getErrorString;
  t.evaluateScript = evaluateScript;
  t.slot23 = never;
  t.newList = newList;
  t.getListSize = getListSize;
  t.slot26 = t.slot27 = never;
  t.getListItem = getListItem;
  t.addListItem = addListItem;
  t.slot30 = never;
  t.coerceValue = coerceValue;
  return t;
}

const HostServices kTable = makeTable();

}  // namespace

const HostServices* plainServices() { return &kTable; }

void plainDispose(HostValue value) {
  if (ownsHandle(value.typeCode) && value.contents) freeBlock(block(value.contents));
}

// The item is put straight into the new list, which becomes its only owner, so the bytes are
// copied once. Up to 36 bytes plus the tag fit in the record. The caller frees the list, and the
// item with it, through plainDispose.
HostValue plainDataList(const char* tag4, const void* bytes, std::uint32_t length) {
  Block* item = bytesBlock(4 + length);
  std::memcpy(item->bytes, tag4, 4);
  std::memcpy(item->bytes + 4, bytes, length);
  HostValue list;
  newList(kRoot, &list, 0);
  Body* body = block(list.contents)->body;
  body->items[body->count++] = HostValue{kTypeData, handleOf(item)};
  return list;
}

}  // namespace bench
