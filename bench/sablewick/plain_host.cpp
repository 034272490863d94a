// The plain host's services: each does the least a host can do.
#include "plain_host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

namespace {

constexpr RootRef kRoot = 1;
constexpr std::uint32_t kMaxLong = 4;  // ".maxConnections" of every data source

bool ownsHandle(TypeCode t) { return t == kTypeText || t == kTypeData || t == kTypeList; }

// Byte storage shared by getListItem copies: a count of holders, then the bytes.
struct Storage {
  std::uint32_t holders;
  std::uint32_t capacity;
  char bytes[1];
  static Storage* make(std::uint32_t capacity) {
    auto* s = static_cast<Storage*>(std::malloc(sizeof(Storage) + capacity));
    if (!s) return nullptr;
    s->holders = 1;
    s->capacity = capacity;
    return s;
  }
};

struct Block {
  bool isList = false;
  bool record = false;
  Storage* storage = nullptr;  // bytes
  std::uint32_t size = 0;
  std::vector<HostValue> items;  // lists
  std::vector<std::string> names;
};

long live = 0;

Block* block(ValueHandle h) { return reinterpret_cast<Block*>(h); }
ValueHandle handleOf(Block* b) {
  return static_cast<ValueHandle>(reinterpret_cast<std::uintptr_t>(b));
}

void release(Storage* s) {
  if (s && --s->holders == 0) std::free(s);
}

void freeBlock(Block* b) {
  if (!b) return;
  for (HostValue& v : b->items)
    if (ownsHandle(v.typeCode)) freeBlock(block(v.contents));
  release(b->storage);
  delete b;
  --live;
}

Block* bytesBlock(std::uint32_t size) {
  auto* b = new Block();
  ++live;
  b->storage = Storage::make(size);
  b->size = size;
  return b;
}

// A copy of a value: bytes copied (share = false) or shared, lists deep-copied.
ValueHandle copyOf(ValueHandle h, bool share) {
  const Block* src = block(h);
  if (src->isList) {
    auto* b = new Block();
    ++live;
    b->isList = true;
    b->record = src->record;
    b->names = src->names;
    b->items = src->items;
    for (HostValue& v : b->items)
      if (ownsHandle(v.typeCode)) v.contents = copyOf(v.contents, share);
    return handleOf(b);
  }
  if (share) {
    auto* b = new Block();
    ++live;
    b->storage = src->storage;
    ++b->storage->holders;
    b->size = src->size;
    return handleOf(b);
  }
  Block* b = bytesBlock(src->size);
  std::memcpy(b->storage->bytes, src->storage->bytes, src->size);
  return handleOf(b);
}

ValueHandle HOSTAPI newHandle(std::uint32_t size) {
  Block* b = bytesBlock(size);
  std::memset(b->storage->bytes, 0, size);
  return handleOf(b);
}

ValueHandle HOSTAPI setHandleSize(ValueHandle h, std::uint32_t size) {
  Block* b = block(h);
  if (size > b->storage->capacity || b->storage->holders > 1) {
    const std::uint32_t capacity = std::max(size, 2 * b->storage->capacity);
    Storage* s = Storage::make(capacity);
    if (!s) return 0;
    std::memcpy(s->bytes, b->storage->bytes, std::min(size, b->size));
    release(b->storage);
    b->storage = s;
  }
  if (size > b->size) std::memset(b->storage->bytes + b->size, 0, size - b->size);
  b->size = size;
  return h;
}

char* HOSTAPI lockHandle(ValueHandle h) { return block(h)->storage->bytes; }
void HOSTAPI unlockHandle(ValueHandle) {}
void HOSTAPI disposeHandle(ValueHandle h) { freeBlock(block(h)); }
std::uint32_t HOSTAPI getHandleSize(ValueHandle h) {
  const Block* b = block(h);
  return b->isList ? 4 + 8 * static_cast<std::uint32_t>(b->items.size()) : b->size;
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
HostBool HOSTAPI getTableValue(RootRef, const HostString*, HostValue* value) {
  *value = HostValue{kTypeLong, kMaxLong};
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
  auto* b = new Block();
  ++live;
  b->isList = true;
  b->record = isRecord != 0;
  *list = HostValue{kTypeList, handleOf(b)};
  return 1;
}
HostBool HOSTAPI getListSize(RootRef, const HostValue* list, std::uint32_t* count) {
  *count = static_cast<std::uint32_t>(block(list->contents)->items.size());
  return 1;
}
HostBool HOSTAPI getListItem(RootRef, const HostValue* list, std::uint32_t index, void*,
                             HostValue* item) {
  const HostValue v = block(list->contents)->items[index - 1];
  *item = v;
  if (ownsHandle(v.typeCode)) item->contents = copyOf(v.contents, true);
  return 1;
}
HostBool HOSTAPI addListItem(RootRef, HostValue* list, const HostString* name,
                             const HostValue* item) {
  Block* b = block(list->contents);
  HostValue copy = *item;
  if (ownsHandle(copy.typeCode)) copy.contents = copyOf(copy.contents, false);
  b->items.push_back(copy);
  if (b->record) b->names.emplace_back(name ? name->text : "", name ? name->length : 0);
  return 1;
}
HostBool HOSTAPI coerceValue(HostValue*, TypeCode) { return 0; }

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

HostValue plainDataList(const char* tag4, const void* bytes, std::uint32_t length) {
  Block* item = bytesBlock(4 + length);
  std::memcpy(item->storage->bytes, tag4, 4);
  std::memcpy(item->storage->bytes + 4, bytes, length);
  HostValue list;
  newList(kRoot, &list, 0);
  block(list.contents)->items.push_back(HostValue{kTypeData, handleOf(item)});
  return list;
}

long plainLiveHandles() { return live; }

}  // namespace bench
