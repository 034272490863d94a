// The stand-in host's books and services: relocatable byte handles with guard
// bytes and lock counts, lists and records, the table database, the few
// script statements the libraries evaluate, fault injection, and the
// attribution of everything a service makes to the call in progress on the
// calling thread.
//
// One lock guards every store. It is never held while a thread waits on a
// host semaphore or yields in sys.systemTask().
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "extension/routines.h"
#include "handle_table.h"
#include "host_internal.h"
#include "vessory/host.h"

namespace vessory {

namespace {

constexpr std::uint32_t kGuardBytes = 16;
constexpr std::uint8_t kGuardFill = 0xFD;
constexpr std::uint8_t kPoisonFill = 0xDD;
constexpr RootRef kRoot = 0x524F4F54;  // "ROOT"
constexpr std::uint32_t kMaxHandleSize = 256u << 20;
// A block's local storage: guard, bytes, guard and the spare terminator byte
// (16 bytes of value when checked, 47 when lean; most column values fit).
constexpr std::uint32_t kLocalRoom = 48;

bool ownsHandle(TypeCode t) { return t == kTypeText || t == kTypeData || t == kTypeList; }

// A list's items: values (their handles, if any, contained in the list)
// and, for a record, their names. Copies of a list share one body until one
// of them is added to (unshareList). Counted without atomics, as every use
// is under the books' lock; a row's few values live in the body itself, so
// a new list costs one allocation and a plain list no names.
class ListBody {
 public:
  ListBody() = default;
  ListBody(const ListBody&) = delete;
  ListBody& operator=(const ListBody&) = delete;
  ~ListBody() {
    if (values_ != local_) std::free(values_);
  }

  std::uint32_t sharers = 1;

  std::uint32_t size() const { return size_; }
  std::uint32_t room() const { return room_; }
  HostValue& value(std::uint32_t i) { return values_[i]; }
  const std::string& name(std::uint32_t i) const {
    static const std::string none;
    return i < names_.size() ? names_[i] : none;
  }
  // False when there is no memory (and nothing was added).
  bool push(HostValue v, std::string_view name, bool named) {
    if (size_ == room_ && !reserve(room_ * 2)) return false;
    if (named) {
      try {
        names_.emplace_back(name);
      } catch (...) {
        return false;
      }
    }
    values_[size_++] = v;
    return true;
  }
  bool reserve(std::uint32_t n) {
    if (n <= room_) return true;
    auto* grown = static_cast<HostValue*>(std::malloc(sizeof(HostValue) * n));
    if (!grown) return false;
    std::memcpy(grown, values_, sizeof(HostValue) * size_);
    if (values_ != local_) std::free(values_);
    values_ = grown;
    room_ = n;
    return true;
  }
  void clear() {
    size_ = 0;
    names_.clear();
  }

 private:
  static constexpr std::uint32_t kLocal = 8;  // a typical row
  HostValue* values_ = local_;
  std::uint32_t size_ = 0;
  std::uint32_t room_ = kLocal;
  std::vector<std::string> names_;  // a record's, one per value
  HostValue local_[kLocal];
};

// Owner of a hold on a list body; the last holder deletes it.
class ListRef {
 public:
  ListRef() = default;
  ListRef(const ListRef& o) : p_(o.p_) {
    if (p_) ++p_->sharers;
  }
  ListRef& operator=(ListRef o) {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ListRef() { reset(); }
  static ListRef make() {
    ListRef r;
    r.p_ = new (std::nothrow) ListBody();
    return r;
  }
  void reset() {
    if (p_ && --p_->sharers == 0) delete p_;
    p_ = nullptr;
  }
  explicit operator bool() const { return p_ != nullptr; }
  bool sole() const { return p_ && p_->sharers == 1; }
  ListBody& operator*() const { return *p_; }
  ListBody* operator->() const { return p_; }

 private:
  ListBody* p_ = nullptr;
};

struct Block {
  ValueHandle id = 0;
  bool isList = false;
  bool record = false;
  // A list's items. Copies of a list share them until one of the copies is
  // added to (unshareList); the items' handles belong to the shared vector.
  ListRef body;
  std::uint8_t* mem =
      nullptr;  // guard, capacity bytes, guard: local, or shared by copies (allocate)
  std::uint32_t size = 0;
  std::uint32_t capacity = 0;
  std::uint32_t guard = 0;  // guard bytes on each side of the storage: 0 when made lean
  int locks = 0;
  std::uint64_t lockFrame = 0;  // the call that locked it first
  std::uint64_t owner = 0;      // the call it is attributed to; 0: nobody (the test)
  bool callScoped = false;      // freed at the end of the call, never a leak
  bool contained = false;       // part of a list item or a database cell
  const char* origin = "";
  Block* nextFree = nullptr;  // the pool's free list
  // Storage of short byte handles, so most values cost no allocation of
  // their own; never shared (a copy copies these few bytes).
  alignas(8) std::uint8_t local[kLocalRoom];

  bool isLocal() const { return mem == local; }
  std::uint8_t* bytes() const { return mem + guard; }
  ListBody& items() const { return *body; }
  // Back to a new block's state, keeping the item vector's room for reuse.
  void recycle() {
    constexpr std::size_t kKeptRoom = 64;  // items; a long list's room is not kept
    if (body.sole() && body->room() <= kKeptRoom)
      body->clear();  // kept, with its room, for the next list
    else
      body.reset();
    id = 0;
    isList = record = callScoped = contained = false;
    mem = nullptr;
    nextFree = nullptr;
    size = capacity = guard = 0;
    locks = 0;
    lockFrame = owner = 0;
    origin = "";
  }
  std::uint32_t listSize() const {
    return std::max<std::uint32_t>(4, 8 * static_cast<std::uint32_t>(body->size()));
  }
};

// A node of the database: a cell holding a value, or a table.
struct Node {
  std::string name;
  bool isTable = false;
  HostValue value{0, 0};
  std::vector<std::unique_ptr<Node>> children;

  Node* child(std::string_view n) const {
    for (auto& c : children)
      if (c->name == n) return c.get();
    return nullptr;
  }
};

std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t dot = path.find('.', start);
    if (dot == std::string_view::npos) dot = path.size();
    if (dot > start) parts.emplace_back(path.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

std::string hostStringText(const HostString* s) {
  if (!s) return {};
  return std::string(s->text, s->length);
}

thread_local detail::Frame* tFrame = nullptr;
thread_local char tErrorText[256] = "";

std::string quote(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string typeCodeText(TypeCode t) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((t >> (24 - 8 * i)) & 0xFF);
  return s;
}

}  // namespace

// The books' lock: a short critical section (every service holds it for a
// few table look-ups); never held across a wait.
class BooksLock {
 public:
  BooksLock() { InitializeCriticalSectionAndSpinCount(&cs_, 4000); }
  void lock() { EnterCriticalSection(&cs_); }
  void unlock() { LeaveCriticalSection(&cs_); }

 private:
  CRITICAL_SECTION cs_;
};

// A host semaphore of count 1 kept in the process: a kernel semaphore costs
// several wineserver round trips per lock and unlock, this one none.
struct Semaphore {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE freed = CONDITION_VARIABLE_INIT;
  bool taken = false;  // guarded by lock

  // Takes it, waiting up to ms milliseconds; false on time-out.
  bool take(DWORD ms) {
    const ULONGLONG deadline = GetTickCount64() + ms;
    AcquireSRWLockExclusive(&lock);
    for (ULONGLONG t = GetTickCount64(); taken && t < deadline; t = GetTickCount64())
      SleepConditionVariableSRW(&freed, &lock, static_cast<DWORD>(deadline - t), 0);
    const bool got = !taken;
    taken = true;
    ReleaseSRWLockExclusive(&lock);
    return got;
  }
  // Gives it back; false when it was not taken.
  bool give() {
    AcquireSRWLockExclusive(&lock);
    const bool was = taken;
    taken = false;
    ReleaseSRWLockExclusive(&lock);
    if (was) WakeConditionVariable(&freed);
    return was;
  }
};

// Blocks are made a slab at a time and kept on a free list, so a handle
// costs no allocation of its record. Slabs go back once every block is free.
class BlockPool {
 public:
  Block* take() {
    if (!free_) grow();
    Block* b = free_;
    free_ = b->nextFree;
    b->nextFree = nullptr;
    ++live_;
    return b;
  }
  // b must have been recycled.
  void give(Block* b) {
    b->nextFree = free_;
    free_ = b;
    if (--live_ == 0 && slabs_.size() > 1) shrink();
  }

 private:
  static constexpr std::size_t kSlab = 1024;  // blocks per slab
  void grow() {
    slabs_.push_back(std::make_unique<Block[]>(kSlab));
    Block* slab = slabs_.back().get();
    for (std::size_t i = kSlab; i-- > 0;) {
      slab[i].nextFree = free_;
      free_ = &slab[i];
    }
  }
  void shrink() {
    slabs_.resize(1);
    free_ = nullptr;
    Block* slab = slabs_[0].get();
    for (std::size_t i = kSlab; i-- > 0;) {
      slab[i].recycle();  // drops the item vectors kept for reuse
      slab[i].body.reset();
      slab[i].nextFree = free_;
      free_ = &slab[i];
    }
  }
  std::vector<std::unique_ptr<Block[]>> slabs_;
  Block* free_ = nullptr;
  std::size_t live_ = 0;  // blocks taken and not given back
};

// ---------------------------------------------------------------------------
// The books. Every member is guarded by mu.
struct HostState {
  BooksLock mu;
  detail::HandleTable<Block> blocks{0x1000};  // numbers monotonic, never reused
  BlockPool pool;                             // every block, live or free
  std::atomic<std::uint64_t> nextFrame{1};
  Node root;
  FaultPlan faults;
  FaultPlan seen;  // the counters' values when counting started
  std::uint32_t newHandleCount = 0, setHandleSizeCount = 0, semaphoreLockCount = 0;
  bool moving = false;
  bool checks = true;  // guards, attribution, leak and lock accounting (Host::setChecks)
  std::uint32_t yields = 0;
  std::vector<std::string> evaluated;
  std::vector<std::string> problems;  // outside any call
  std::map<std::string, std::shared_ptr<Semaphore>, std::less<>> semaphores;

  HostState() { root.isTable = true; }

  // --- problems (mu held)
  void problem(std::string text) {
    if (tFrame)
      tFrame->problems.push_back(std::move(text));
    else
      problems.push_back(std::move(text));
  }

  std::uint64_t currentFrame() const { return tFrame ? tFrame->id : 0; }

  // --- blocks (mu held)
  Block* find(ValueHandle h) { return blocks.find(h); }

  Block* live(ValueHandle h, const char* service) {
    Block* b = find(h);
    if (!b) {
      problem(std::string(service) + ": handle #" + std::to_string(h) +
              " does not exist (never made or already disposed)");
    }
    return b;
  }

  Block* liveBytes(ValueHandle h, const char* service) {
    Block* b = live(h, service);
    if (b && b->isList) {
      problem(std::string(service) + ": handle #" + std::to_string(h) +
              " is a list, not a handle of bytes");
      return nullptr;
    }
    return b;
  }

  Block* liveList(const HostValue* v, const char* service) {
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

  // Byte storage: a reference count, then guard, capacity bytes, guard. A
  // copy of a handle shares its source's storage until either is locked or
  // resized (unshare), so lists take values over without copying bytes.
  static constexpr std::size_t kStorageHeader = 8;
  static std::uint8_t* allocate(std::uint32_t capacity, std::uint32_t guard) {
    auto* raw = static_cast<std::uint8_t*>(std::malloc(kStorageHeader + 2 * guard + capacity + 1));
    if (!raw) return nullptr;
    *reinterpret_cast<std::uint32_t*>(raw) = 1;
    return raw + kStorageHeader;
  }
  static std::uint32_t& sharers(std::uint8_t* mem) {
    return *reinterpret_cast<std::uint32_t*>(mem - kStorageHeader);
  }
  // Gives a new block storage for n bytes with the guards of the mode:
  // its local room when they fit, else storage of its own. False when there
  // is no memory.
  bool placeStorage(Block& b, std::uint32_t n) {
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
  static bool shared(const Block& b) { return b.mem && !b.isLocal() && sharers(b.mem) > 1; }
  // Drops the block's hold on its storage; the last holder poisons and frees it.
  static void releaseStorage(Block& b) {
    if (!b.mem) return;
    if (b.isLocal()) {
      if (b.guard) std::memset(b.mem, kPoisonFill, kLocalRoom);
    } else if (--sharers(b.mem) == 0) {
      // Poison only where guards are kept: a lean host is not hunting stale pointers.
      if (b.guard) std::memset(b.mem, kPoisonFill, 2 * b.guard + b.capacity);
      std::free(b.mem - kStorageHeader);
    }
    b.mem = nullptr;
  }
  // Gives the block storage of its own before its bytes may change; false
  // when there is no memory for the copy.
  static bool unshare(Block& b) {
    if (!shared(b)) return true;
    std::uint8_t* mem = allocate(b.size, b.guard);
    if (!mem) return false;
    std::memcpy(mem, b.mem, 2 * b.guard + b.size);
    --sharers(b.mem);
    b.mem = mem;
    b.capacity = b.size;
    return true;
  }

  static void writeGuards(Block& b) {
    if (!b.guard) return;
    std::memset(b.mem, kGuardFill, b.guard);
    std::memset(b.mem + b.guard + b.size, kGuardFill, b.guard);
  }

  // Reports damage to the guard bytes (and repairs them, so it is told once).
  bool checkGuards(Block& b, const char* when) {
    if (b.isList || !b.mem || !b.guard) return true;
    bool before = false, after = false;
    for (std::uint32_t i = 0; i < b.guard; ++i) {
      if (b.mem[i] != kGuardFill) before = true;
      if (b.mem[b.guard + b.size + i] != kGuardFill) after = true;
    }
    if (before)
      problem("bytes written before handle #" + std::to_string(b.id) + " (" +
              std::to_string(b.size) + " bytes, from " + b.origin + "), found at " + when);
    if (after)
      problem("bytes written past handle #" + std::to_string(b.id) + " (" + std::to_string(b.size) +
              " bytes, from " + b.origin + "), found at " + when);
    if (before || after) writeGuards(b);
    return !(before || after);
  }

  // Guard bytes for storage made now.
  std::uint32_t guardBytes() const { return checks ? kGuardBytes : 0; }

  Block& makeBlock(bool isList, const char* origin) {
    Block* b = pool.take();
    b->isList = isList;
    b->origin = origin;
    b->id = blocks.insert(b);
    return *b;
  }

  // A handle of bytes, or nullptr when there is no memory.
  Block* makeBytes(std::string_view bytes, const char* origin) {
    if (bytes.size() > kMaxHandleSize) return nullptr;
    const auto n = static_cast<std::uint32_t>(bytes.size());
    Block& b = makeBlock(false, origin);
    if (!placeStorage(b, n)) {
      freeBlock(b.id, "no memory");
      return nullptr;
    }
    if (n) std::memcpy(b.bytes(), bytes.data(), n);
    writeGuards(b);
    return &b;
  }

  // A new list, or nullptr when there is no memory.
  Block* makeList(bool record, const char* origin) {
    Block& b = makeBlock(true, origin);
    b.record = record;
    if (!b.body) b.body = ListRef::make();
    if (!b.body) {
      freeBlock(b.id, "no memory");
      return nullptr;
    }
    return &b;
  }

  // Attributes a new block to the call in progress on this thread.
  // A lean host keeps only what it must free at the end of the call; the
  // owner is still set, as coerceValue and an undeclared result rely on it.
  void attribute(Block& b, bool callScoped) {
    if (!tFrame) return;
    b.owner = tFrame->id;
    b.callScoped = callScoped;
    if (checks || callScoped) tFrame->made.push_back(b.id);
  }

  void freeBlock(ValueHandle h, const char* when) {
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

  // A copy of a value: a new handle for what the value owns, sharing its
  // bytes or items until either side changes. Returns false (and copies
  // nothing) when a handle does not exist.
  bool copyValue(const HostValue& from, HostValue* to, const char* service, const char* origin,
                 std::vector<ValueHandle>* madeTops) {
    *to = from;
    if (!ownsHandle(from.typeCode)) return true;
    Block* src = live(from.contents, service);
    if (!src) return false;
    ValueHandle copy = copyBlock(*src, origin);
    if (!copy) return false;
    to->contents = copy;
    if (madeTops) madeTops->push_back(copy);
    return true;
  }

  ValueHandle copyBlock(const Block& src, const char* origin) {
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
      }
      return b.id;
    }
    Block& list = makeBlock(true, origin);
    list.record = src.record;
    list.body = src.body;
    return list.id;
  }

  // Gives the list items of its own before it is added to: the items'
  // handles are copied (sharing their storage) and belong to the new vector.
  // False when there is no memory.
  bool unshareList(Block& list) {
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

  // Marks a value's handle as part of a list or cell (the test gave it over).
  void contain(const HostValue& v) {
    if (!ownsHandle(v.typeCode)) return;
    if (Block* b = find(v.contents)) {
      b->contained = true;
      b->owner = 0;
      b->callScoped = false;
    }
  }

  std::string textOf(const HostValue& v) {
    if (v.typeCode == kTypeLong) return std::to_string(static_cast<std::int32_t>(v.contents));
    if (!ownsHandle(v.typeCode)) return {};
    Block* b = find(v.contents);
    if (!b) return {};
    if (b->isList) {
      std::string out;
      for (std::uint32_t i = 0; i < b->items().size(); ++i) {
        if (i) out += ", ";
        out += textOf(b->items().value(i));
      }
      return out;
    }
    const char* p = reinterpret_cast<const char*>(b->bytes());
    if (v.typeCode == kTypeData) return b->size > 4 ? std::string(p + 4, b->size - 4) : "";
    return std::string(p, b->size);
  }

  std::string describe(const HostValue& v) {
    if (v.typeCode == kTypeLong) return std::to_string(static_cast<std::int32_t>(v.contents));
    if (!ownsHandle(v.typeCode))
      return "'" + typeCodeText(v.typeCode) + "'(" + std::to_string(v.contents) + ")";
    Block* b = find(v.contents);
    if (!b) return "<no handle #" + std::to_string(v.contents) + ">";
    if (b->isList) {
      std::string out = b->record ? "{" : "[";
      for (std::uint32_t i = 0; i < b->items().size(); ++i) {
        if (i) out += ", ";
        if (b->record) out += b->items().name(i) + ": ";
        out += describe(b->items().value(i));
      }
      return out + (b->record ? "}" : "]");
    }
    const char* p = reinterpret_cast<const char*>(b->bytes());
    if (v.typeCode == kTypeData) {
      std::string tag = b->size >= 4 ? std::string(p, 4) : std::string(p, b->size);
      return "data(" + tag + "," + std::to_string(b->size >= 4 ? b->size - 4 : 0) + " bytes)";
    }
    return quote(std::string_view(p, b->size));
  }

  // --- faults (mu held): counters count from the moment a value was set.
  static bool countFault(std::uint32_t& planned, std::uint32_t& seenValue, std::uint32_t& count) {
    if (planned != seenValue) {
      seenValue = planned;
      count = 0;
    }
    if (planned == 0) return false;
    if (++count == planned) {
      planned = seenValue = 0;
      count = 0;
      return true;
    }
    return false;
  }

  // --- database (mu held)
  Node* findNode(std::string_view path) {
    Node* n = &root;
    for (const auto& part : splitPath(path)) {
      if (!n->isTable) return nullptr;
      n = n->child(part);
      if (!n) return nullptr;
    }
    return n;
  }

  void clearNode(Node& n) {
    if (!n.isTable && ownsHandle(n.value.typeCode)) freeBlock(n.value.contents, "database");
    n.value = HostValue{0, 0};
    for (auto& c : n.children) clearNode(*c);
    n.children.clear();
  }

  // Stores the value (already a copy the database owns) at path.
  void storeCell(std::string_view path, HostValue v) {
    auto parts = splitPath(path);
    if (parts.empty()) {
      if (ownsHandle(v.typeCode)) freeBlock(v.contents, "database");
      return;
    }
    Node* n = &root;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      Node* c = n->child(parts[i]);
      if (!c) {
        n->children.push_back(std::make_unique<Node>());
        c = n->children.back().get();
        c->name = parts[i];
      }
      const bool last = i + 1 == parts.size();
      if (last) {
        clearNode(*c);
        c->isTable = false;
        c->value = v;
        contain(v);
      } else if (!c->isTable) {
        clearNode(*c);
        c->isTable = true;
      }
      n = c;
    }
  }

  void checkRoot(RootRef r, const char* service) {
    if (r != kRoot)
      problem(std::string(service) + ": root " + std::to_string(r) +
              " is not the database root (from getCurrentRoot)");
  }

  void resetAll() {
    clearNode(root);
    root.isTable = true;
    for (ValueHandle id : blocks.numbers()) freeBlock(id, "reset");
    faults = FaultPlan{};
    seen = FaultPlan{};
    newHandleCount = setHandleSizeCount = semaphoreLockCount = 0;
    moving = false;
    checks = true;
    yields = 0;
    evaluated.clear();
    problems.clear();
    semaphores.clear();  // a thread still waiting keeps its semaphore alive
  }
};

namespace {
HostState& state() {
  static HostState* s = new HostState();  // never destroyed: threads may outlive main
  return *s;
}
using Lock = std::lock_guard<BooksLock>;
}  // namespace

// ---------------------------------------------------------------------------
// The services.
namespace services {

ValueHandle HOSTAPI newHandle(std::uint32_t size) {
  HostState& s = state();
  Lock lock(s.mu);
  if (HostState::countFault(s.faults.failNewHandleAt, s.seen.failNewHandleAt, s.newHandleCount))
    return 0;
  if (size > kMaxHandleSize) return 0;
  Block& b = s.makeBlock(false, "newHandle");
  if (!s.placeStorage(b, size)) {
    s.freeBlock(b.id, "no memory");
    return 0;
  }
  std::memset(b.bytes(), 0, size);
  HostState::writeGuards(b);
  s.attribute(b, false);
  return b.id;
}

ValueHandle HOSTAPI setHandleSize(ValueHandle h, std::uint32_t size) {
  HostState& s = state();
  Lock lock(s.mu);
  Block* b = s.liveBytes(h, "setHandleSize");
  if (!b) return 0;
  s.checkGuards(*b, "setHandleSize");
  if (b->locks > 0) {
    s.problem("setHandleSize on handle #" + std::to_string(h) + " while it is locked");
    return 0;
  }
  if (HostState::countFault(s.faults.failSetHandleSizeAt, s.seen.failSetHandleSizeAt,
                            s.setHandleSizeCount))
    return 0;
  if (size > kMaxHandleSize) return 0;
  // Storage shared with a copy is never changed in place.
  if (!s.moving && size <= b->capacity && !HostState::shared(*b)) {
    if (size > b->size) std::memset(b->bytes() + b->size, 0, size - b->size);
    b->size = size;
    HostState::writeGuards(*b);
    return h;
  }
  std::uint32_t capacity = size;
  if (!s.moving && size > b->capacity)
    capacity = std::max(size, std::min(2 * b->capacity, kMaxHandleSize));
  const std::uint32_t guard = s.guardBytes();
  std::uint8_t* mem = HostState::allocate(capacity, guard);
  if (!mem) return 0;
  std::memcpy(mem + guard, b->bytes(), std::min(size, b->size));
  if (size > b->size) std::memset(mem + guard + b->size, 0, size - b->size);
  HostState::releaseStorage(*b);
  b->mem = mem;
  b->guard = guard;
  b->size = size;
  b->capacity = capacity;
  HostState::writeGuards(*b);
  return h;
}

char* HOSTAPI lockHandle(ValueHandle h) {
  HostState& s = state();
  Lock lock(s.mu);
  Block* b = s.live(h, "lockHandle");
  if (!b) return nullptr;
  if (b->isList) {
    s.problem("lockHandle on list #" + std::to_string(h) + " (lists have no bytes)");
    return nullptr;
  }
  if (b->locks == 0 && !HostState::unshare(*b)) return nullptr;
  if (b->locks++ == 0 && s.checks) {
    b->lockFrame = s.currentFrame();
    if (tFrame) tFrame->locked.push_back(h);
  }
  return reinterpret_cast<char*>(b->bytes());
}

void HOSTAPI unlockHandle(ValueHandle h) {
  HostState& s = state();
  Lock lock(s.mu);
  Block* b = s.liveBytes(h, "unlockHandle");
  if (!b) return;
  s.checkGuards(*b, "unlockHandle");
  if (b->locks == 0) {
    s.problem("unlockHandle on handle #" + std::to_string(h) + " that is not locked");
    return;
  }
  if (--b->locks == 0) b->lockFrame = 0;
}

void HOSTAPI disposeHandle(ValueHandle h) {
  if (h == 0) return;
  HostState& s = state();
  Lock lock(s.mu);
  Block* b = s.live(h, "disposeHandle");
  if (!b) return;
  if (b->contained) {
    s.problem("disposeHandle on handle #" + std::to_string(h) +
              " that belongs to a list or a database cell");
    return;
  }
  if (b->locks > 0)
    s.problem("disposeHandle on handle #" + std::to_string(h) + " while it is locked");
  s.freeBlock(h, "disposeHandle");
}

std::uint32_t HOSTAPI getHandleSize(ValueHandle h) {
  HostState& s = state();
  Lock lock(s.mu);
  Block* b = s.live(h, "getHandleSize");
  if (!b) return 0;
  return b->isList ? b->listSize() : b->size;
}

RootRef HOSTAPI getCurrentRoot() {
  HostState& s = state();
  Lock lock(s.mu);
  return s.faults.noCurrentRoot ? 0 : kRoot;
}

template <int N>
std::uint32_t HOSTAPI trap() {
  HostState& s = state();
  Lock lock(s.mu);
  s.problem("service slot " + std::to_string(N) + " must never be called");
  return 0;
}

HostBool HOSTAPI countTableItems(RootRef root, const HostString* path, std::uint32_t* count) {
  HostState& s = state();
  Lock lock(s.mu);
  s.checkRoot(root, "countTableItems");
  Node* n = s.findNode(hostStringText(path));
  const bool ok = n && n->isTable;
  if (count) *count = ok ? static_cast<std::uint32_t>(n->children.size()) : 0;
  return ok;
}

HostBool HOSTAPI getTableItemName(RootRef root, const HostString* path, std::uint32_t index,
                                  HostString* name) {
  HostState& s = state();
  Lock lock(s.mu);
  s.checkRoot(root, "getTableItemName");
  Node* n = s.findNode(hostStringText(path));
  if (name) name->length = 0;
  if (!n || !n->isTable || index < 1 || index > n->children.size()) return 0;
  if (name) *name = extension::makeHostString(n->children[index - 1]->name);
  return 1;
}

HostBool HOSTAPI getTableValue(RootRef root, const HostString* path, HostValue* value) {
  HostState& s = state();
  Lock lock(s.mu);
  s.checkRoot(root, "getTableValue");
  if (!value) return 0;
  *value = HostValue{0, 0};
  Node* n = s.findNode(hostStringText(path));
  if (!n || n->isTable) return 0;
  HostValue copy;
  std::vector<ValueHandle> made;
  if (!s.copyValue(n->value, &copy, "getTableValue", "getTableValue", &made)) return 0;
  for (ValueHandle h : made) s.attribute(*s.find(h), false);
  *value = copy;
  return 1;
}

HostBool HOSTAPI setTableValue(RootRef root, const HostString* path, const HostValue* value) {
  HostState& s = state();
  Lock lock(s.mu);
  s.checkRoot(root, "setTableValue");
  if (!value || !path) return 0;
  if (s.faults.failSetTableValue) return 0;
  HostValue copy;
  if (!s.copyValue(*value, &copy, "setTableValue", "setTableValue", nullptr)) return 0;
  s.storeCell(hostStringText(path), copy);
  return 1;
}

void HOSTAPI disposeValue(RootRef root, HostValue* value) {
  HostState& s = state();
  Lock lock(s.mu);
  s.checkRoot(root, "disposeValue");
  if (!value || !ownsHandle(value->typeCode) || value->contents == 0) return;
  Block* b = s.live(value->contents, "disposeValue");
  if (!b) return;
  if (b->contained) {
    s.problem("disposeValue on handle #" + std::to_string(b->id) +
              " that belongs to a list or a database cell");
    return;
  }
  s.freeBlock(b->id, "disposeValue");
}

void HOSTAPI getErrorString(char* buffer256) {
  if (!buffer256) return;
  std::memcpy(buffer256, tErrorText, sizeof tErrorText);
  buffer256[255] = '\0';
}

namespace {

void setError(const std::string& text) {
  const std::size_t n = std::min<std::size_t>(text.size(), sizeof tErrorText - 1);
  std::memcpy(tErrorText, text.data(), n);
  tErrorText[n] = '\0';
}

// A tiny reader for the three statements.
struct Reader {
  std::string_view t;
  std::size_t i = 0;
  void ws() {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  }
  bool lit(std::string_view s) {
    ws();
    if (t.substr(i, s.size()) != s) return false;
    i += s.size();
    return true;
  }
  bool str(std::string* out) {
    ws();
    if (i >= t.size() || t[i] != '"') return false;
    std::size_t end = t.find('"', i + 1);
    if (end == std::string_view::npos) return false;
    *out = std::string(t.substr(i + 1, end - i - 1));
    i = end + 1;
    return true;
  }
  bool number(std::uint32_t* out) {
    ws();
    std::size_t start = i;
    std::uint64_t v = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9' && v < 0xFFFFFFFFull)
      v = v * 10 + static_cast<std::uint64_t>(t[i++] - '0');
    if (i == start || v > 0xFFFFFFFFull) return false;
    *out = static_cast<std::uint32_t>(v);
    return true;
  }
  bool end() {
    ws();
    if (i < t.size() && t[i] == ';') ++i;
    ws();
    return i == t.size();
  }
};

// Gives *out a "TEXT" value owning a new handle of "true", attributed to the call.
HostBool answerTrue(HostValue* out) {
  HostState& s = state();
  Lock lock(s.mu);
  Block* b = s.makeBytes("true", "evaluateScript");
  if (!b) {
    setError("evaluateScript: no memory for the result");
    return 0;
  }
  s.attribute(*b, false);
  *out = HostValue{kTypeText, b->id};
  return 1;
}

}  // namespace

HostBool HOSTAPI evaluateScript(const char* text, std::uint32_t length, HostValue* result) {
  HostState& s = state();
  HostValue dummy;
  if (!result) result = &dummy;
  *result = HostValue{0, 0};
  const std::string script = (text && length) ? std::string(text, length) : std::string();
  {
    Lock lock(s.mu);
    s.evaluated.push_back(script);
  }
  Reader r{script};
  std::string name;
  std::uint32_t ticks = 0;
  if (r.lit("semaphores.lock") && r.lit("(") && r.str(&name) && r.lit(",") && r.number(&ticks) &&
      r.lit(")") && r.end()) {
    std::shared_ptr<Semaphore> sem;
    {
      Lock lock(s.mu);
      ++s.semaphoreLockCount;
      bool fail = s.faults.failEverySemaphoreLock;
      if (s.faults.failSemaphoreLockAt != s.seen.failSemaphoreLockAt) {
        s.seen.failSemaphoreLockAt = s.faults.failSemaphoreLockAt;
        s.semaphoreLockCount = 1;
      }
      if (s.faults.failSemaphoreLockAt && s.semaphoreLockCount == s.faults.failSemaphoreLockAt) {
        s.faults.failSemaphoreLockAt = s.seen.failSemaphoreLockAt = 0;
        fail = true;
      }
      if (fail) {
        setError("semaphores.lock: could not lock \"" + name + "\" (fault injected)");
        return 0;
      }
      auto it = s.semaphores.find(name);
      if (it == s.semaphores.end())
        it = s.semaphores.emplace(name, std::make_shared<Semaphore>()).first;
      // Shared, so reset() emptying the map does not pull the semaphore away
      // from a thread waiting on it.
      sem = it->second;
    }
    const DWORD ms = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) * 1000 / 60);
    if (!sem->take(ms)) {
      setError("semaphores.lock: timed out after " + std::to_string(ticks) +
               " ticks waiting for \"" + name + "\"");
      return 0;
    }
    return answerTrue(result);
  }
  r = Reader{script};
  if (r.lit("semaphores.unlock") && r.lit("(") && r.str(&name) && r.lit(")") && r.end()) {
    std::shared_ptr<Semaphore> sem;
    {
      Lock lock(s.mu);
      auto it = s.semaphores.find(name);
      if (it != s.semaphores.end()) sem = it->second;
    }
    if (!sem || !sem->give()) {
      setError("semaphores.unlock: \"" + name + "\" is not locked");
      return 0;
    }
    return answerTrue(result);
  }
  r = Reader{script};
  if (r.lit("sys.systemTask") && r.lit("(") && r.lit(")") && r.end()) {
    {
      Lock lock(s.mu);
      ++s.yields;
    }
    if (!SwitchToThread()) Sleep(0);
    return answerTrue(result);
  }
  setError("cannot evaluate: " + script.substr(0, 200));
  return 0;
}

HostBool HOSTAPI newList(RootRef root, HostValue* list, std::uint32_t isRecord) {
  HostState& s = state();
  Lock lock(s.mu);
  s.checkRoot(root, "newList");
  if (!list) return 0;
  if (isRecord > 1) s.problem("newList: isRecord is " + std::to_string(isRecord) + ", not 0 or 1");
  Block* b = s.makeList(isRecord != 0, "newList");
  if (!b) return 0;
  s.attribute(*b, false);
  *list = HostValue{kTypeList, b->id};
  return 1;
}

HostBool HOSTAPI getListSize(RootRef root, const HostValue* list, std::uint32_t* count) {
  HostState& s = state();
  Lock lock(s.mu);
  s.checkRoot(root, "getListSize");
  Block* b = s.liveList(list, "getListSize");
  if (count) *count = b ? static_cast<std::uint32_t>(b->items().size()) : 0;
  return b != nullptr;
}

HostBool HOSTAPI getListItem(RootRef root, const HostValue* list, std::uint32_t index, void*,
                             HostValue* item) {
  HostState& s = state();
  Lock lock(s.mu);
  s.checkRoot(root, "getListItem");
  if (item) *item = HostValue{0, 0};
  Block* b = s.liveList(list, "getListItem");
  if (!b || !item) return 0;
  if (index < 1 || index > b->items().size()) {
    s.problem("getListItem: index " + std::to_string(index) + " of a list of " +
              std::to_string(b->items().size()) + " items");
    return 0;
  }
  HostValue copy;
  std::vector<ValueHandle> made;
  const HostValue from = b->items().value(index - 1);
  if (!s.copyValue(from, &copy, "getListItem", "getListItem", &made)) return 0;
  for (ValueHandle h : made) s.attribute(*s.find(h), true);
  *item = copy;
  return 1;
}

HostBool HOSTAPI addListItem(RootRef root, HostValue* list, const HostString* name,
                             const HostValue* item) {
  HostState& s = state();
  Lock lock(s.mu);
  s.checkRoot(root, "addListItem");
  Block* b = s.liveList(list, "addListItem");
  if (!b || !item) return 0;
  const ValueHandle listId = b->id;
  if (ownsHandle(item->typeCode) && item->contents == listId) {
    s.problem("addListItem: list #" + std::to_string(listId) + " added to itself");
    return 0;
  }
  if (!s.unshareList(*b)) return 0;
  HostValue copy;
  if (!s.copyValue(*item, &copy, "addListItem", "addListItem", nullptr)) return 0;
  s.contain(copy);
  const std::string_view itemName =
      b->record && name ? std::string_view(name->text, name->length) : std::string_view();
  if (!b->items().push(copy, itemName, b->record)) {
    if (ownsHandle(copy.typeCode)) s.freeBlock(copy.contents, "no memory");
    return 0;
  }
  return 1;
}

HostBool HOSTAPI coerceValue(HostValue* value, TypeCode to) {
  HostState& s = state();
  Lock lock(s.mu);
  if (!value) return 0;
  if (value->typeCode == to) return 1;
  if (to != kTypeText && to != kTypeLong) return 0;
  Block* old = nullptr;
  if (ownsHandle(value->typeCode)) {
    old = s.live(value->contents, "coerceValue");
    if (!old) return 0;
  }
  const std::string text = s.textOf(*value);
  if (to == kTypeLong) {
    if (value->typeCode != kTypeText) return 0;
    const std::int32_t n = static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
    if (old && old->owner == s.currentFrame() && !old->contained && tFrame)
      s.freeBlock(old->id, "coerceValue");
    *value = HostValue{kTypeLong, static_cast<std::uint32_t>(n)};
    return 1;
  }
  // The new handle takes the old one's place when the old one was the
  // call's own; otherwise (a long, or a value the caller does not own) it is
  // a call-scoped copy.
  bool scoped = true;
  bool replace = false;
  if (old && tFrame && old->owner == tFrame->id && !old->contained) {
    scoped = old->callScoped;
    replace = true;
  }
  Block* b = s.makeBytes(text, "coerceValue");
  if (!b) return 0;
  if (replace) s.freeBlock(old->id, "coerceValue");
  s.attribute(*b, scoped);
  *value = HostValue{kTypeText, b->id};
  return 1;
}

}  // namespace services

namespace {

HostServices makeTable() {
  HostServices t{};
  using Never = NeverCalledSlot;
  t.newHandle = services::newHandle;
  t.setHandleSize = services::setHandleSize;
  t.lockHandle = services::lockHandle;
  t.unlockHandle = services::unlockHandle;
  t.disposeHandle = services::disposeHandle;
  t.getHandleSize = services::getHandleSize;
  t.getCurrentRoot = services::getCurrentRoot;
  t.slot7 = reinterpret_cast<Never>(&services::trap<7>);
  t.slot8 = reinterpret_cast<Never>(&services::trap<8>);
  t.slot9 = reinterpret_cast<Never>(&services::trap<9>);
  t.slot10 = reinterpret_cast<Never>(&services::trap<10>);
  t.slot11 = reinterpret_cast<Never>(&services::trap<11>);
  t.slot12 = reinterpret_cast<Never>(&services::trap<12>);
  t.slot13 = reinterpret_cast<Never>(&services::trap<13>);
  t.countTableItems = services::countTableItems;
  t.getTableItemName = services::getTableItemName;
  t.getTableValue = services::getTableValue;
  t.setTableValue = services::setTableValue;
  t.slot18 = reinterpret_cast<Never>(&services::trap<18>);
  t.slot19 = reinterpret_cast<Never>(&services::trap<19>);
  t.disposeValue = services::disposeValue;
  t.getErrorString = services::getErrorString;
  t.evaluateScript = services::evaluateScript;
  t.slot23 = reinterpret_cast<Never>(&services::trap<23>);
  t.newList = services::newList;
  t.getListSize = services::getListSize;
  t.slot26 = reinterpret_cast<Never>(&services::trap<26>);
  t.slot27 = reinterpret_cast<Never>(&services::trap<27>);
  t.getListItem = services::getListItem;
  t.addListItem = services::addListItem;
  t.slot30 = reinterpret_cast<Never>(&services::trap<30>);
  t.coerceValue = services::coerceValue;
  return t;
}

const HostServices kTable = makeTable();

}  // namespace

// ---------------------------------------------------------------------------
// Host: the test's side.

Host& Host::instance() {
  static Host* host = new Host();
  return *host;
}

Host::Host() { state(); }

const HostServices* Host::services() const { return &kTable; }

void Host::reset() {
  HostState& s = state();
  Lock lock(s.mu);
  s.resetAll();
}

HostValue Host::text(std::string_view bytes) {
  HostState& s = state();
  Lock lock(s.mu);
  Block* b = s.makeBytes(bytes, "Host::text");
  return b ? HostValue{kTypeText, b->id} : HostValue{0, 0};
}

HostValue Host::data(std::string_view tag4, std::string_view bytes) {
  std::string all(tag4.substr(0, 4));
  all.resize(4, ' ');
  all.append(bytes);
  HostState& s = state();
  Lock lock(s.mu);
  Block* b = s.makeBytes(all, "Host::data");
  return b ? HostValue{kTypeData, b->id} : HostValue{0, 0};
}

HostValue Host::longValue(std::int32_t n) {
  return HostValue{kTypeLong, static_cast<std::uint32_t>(n)};
}

HostValue Host::list(const std::vector<HostValue>& items) {
  std::vector<ListEntry> entries;
  for (const auto& v : items) entries.push_back(ListEntry{{}, v});
  HostState& s = state();
  Lock lock(s.mu);
  Block* b = s.makeList(false, "Host::list");
  if (!b) throw std::bad_alloc();
  for (auto& e : entries) {
    s.contain(e.value);
    if (!b->items().push(e.value, {}, false)) throw std::bad_alloc();
  }
  return HostValue{kTypeList, b->id};
}

HostValue Host::record(const std::vector<ListEntry>& items) {
  HostState& s = state();
  Lock lock(s.mu);
  Block* b = s.makeList(true, "Host::record");
  if (!b) throw std::bad_alloc();
  for (auto& e : items) {
    s.contain(e.value);
    if (!b->items().push(e.value, e.name, true)) throw std::bad_alloc();
  }
  return HostValue{kTypeList, b->id};
}

void Host::dispose(HostValue value) {
  if (!ownsHandle(value.typeCode)) return;
  disposeHandle(value.contents);
}

void Host::disposeHandle(ValueHandle handle) {
  if (!handle) return;
  HostState& s = state();
  Lock lock(s.mu);
  Block* b = s.live(handle, "Host::dispose");
  if (!b) return;
  if (b->contained) {
    s.problem("Host::dispose on handle #" + std::to_string(handle) +
              " that belongs to a list or a database cell");
    return;
  }
  s.freeBlock(handle, "Host::dispose");
}

bool Host::isHandle(ValueHandle h) const {
  HostState& s = state();
  Lock lock(s.mu);
  return s.find(h) != nullptr;
}

bool Host::isList(ValueHandle h) const {
  HostState& s = state();
  Lock lock(s.mu);
  Block* b = s.find(h);
  return b && b->isList;
}

bool Host::isRecord(ValueHandle h) const {
  HostState& s = state();
  Lock lock(s.mu);
  Block* b = s.find(h);
  return b && b->isList && b->record;
}

std::string Host::bytesOf(ValueHandle h) const {
  HostState& s = state();
  Lock lock(s.mu);
  Block* b = s.find(h);
  if (!b || b->isList) return {};
  return std::string(reinterpret_cast<const char*>(b->bytes()), b->size);
}

std::vector<ListEntry> Host::itemsOf(ValueHandle list) const {
  HostState& s = state();
  Lock lock(s.mu);
  std::vector<ListEntry> out;
  Block* b = s.find(list);
  if (!b || !b->isList) return out;
  for (std::uint32_t i = 0; i < b->items().size(); ++i)
    out.push_back(ListEntry{b->items().name(i), b->items().value(i)});
  return out;
}

std::string Host::describe(const HostValue& v) const {
  HostState& s = state();
  Lock lock(s.mu);
  return s.describe(v);
}

void Host::setCell(std::string_view path, HostValue value) {
  HostState& s = state();
  Lock lock(s.mu);
  s.storeCell(path, value);
}

void Host::setLong(std::string_view path, std::int32_t n) { setCell(path, longValue(n)); }

void Host::setText(std::string_view path, std::string_view bytes) { setCell(path, text(bytes)); }

std::optional<HostValue> Host::cell(std::string_view path) const {
  HostState& s = state();
  Lock lock(s.mu);
  Node* n = s.findNode(path);
  if (!n || n->isTable) return std::nullopt;
  return n->value;
}

void Host::removeCell(std::string_view path) {
  HostState& s = state();
  Lock lock(s.mu);
  auto parts = splitPath(path);
  if (parts.empty()) {
    s.clearNode(s.root);
    s.root.isTable = true;
    return;
  }
  std::string_view parentPath =
      path.substr(0, path.rfind('.') == std::string_view::npos ? 0 : path.rfind('.'));
  Node* parent = s.findNode(parentPath);
  if (!parent || !parent->isTable) return;
  auto& kids = parent->children;
  for (auto it = kids.begin(); it != kids.end(); ++it) {
    if ((*it)->name == parts.back()) {
      s.clearNode(**it);
      kids.erase(it);
      return;
    }
  }
}

std::vector<std::string> Host::tableItems(std::string_view path) const {
  HostState& s = state();
  Lock lock(s.mu);
  std::vector<std::string> out;
  Node* n = s.findNode(path);
  if (!n || !n->isTable) return out;
  for (const auto& c : n->children) out.push_back(c->name);
  return out;
}

FaultPlan& Host::faults() { return state().faults; }

void Host::setMovingHandles(bool on) {
  HostState& s = state();
  Lock lock(s.mu);
  s.moving = on;
}

std::uint32_t Host::yieldCount() const {
  HostState& s = state();
  Lock lock(s.mu);
  return s.yields;
}

std::vector<std::string> Host::evaluated() const {
  HostState& s = state();
  Lock lock(s.mu);
  return s.evaluated;
}

void Host::clearEvaluated() {
  HostState& s = state();
  Lock lock(s.mu);
  s.evaluated.clear();
}

void Host::setChecks(bool on) {
  HostState& s = state();
  Lock lock(s.mu);
  s.checks = on;
}

bool Host::checks() const {
  HostState& s = state();
  Lock lock(s.mu);
  return s.checks;
}

namespace detail {
bool checksOn() { return Host::instance().checks(); }
}  // namespace detail

std::size_t Host::liveHandles() const {
  HostState& s = state();
  Lock lock(s.mu);
  return s.blocks.size();
}

std::vector<std::string> Host::takeProblems() {
  HostState& s = state();
  Lock lock(s.mu);
  std::vector<std::string> out;
  out.swap(s.problems);
  return out;
}

std::string CallOutcome::problemText() const {
  std::string out;
  for (const auto& p : problems) out += p + "\n";
  return out;
}

// ---------------------------------------------------------------------------
// Call frames.
namespace detail {

void beginFrame(Frame& frame) {
  HostState& s = state();
  frame.id = s.nextFrame++;
  frame.outer = tFrame;
  tFrame = &frame;
}

std::vector<std::string> endFrame(Frame& frame, const FrameEnd& end, char* letterOut) {
  HostState& s = state();
  Lock lock(s.mu);
  // tFrame is still this frame, so what the checks find lands in it.
  auto report = [&](std::string p) { s.problem(std::move(p)); };

  // Which handle is the result.
  char letter = end.resultLetter;
  ValueHandle result = 0;
  if (end.returnedTrue) {
    if ((letter == 'S' || letter == 'L') && !s.checks) {
      result = end.resultValue;
    } else if (letter == 'S' || letter == 'L') {
      result = end.resultValue;
      Block* b = s.find(result);
      if (!b) {
        report(std::string("result #") + std::to_string(result) + " is not a live handle");
        result = 0;
      } else if ((letter == 'L') != b->isList) {
        report("result #" + std::to_string(result) + " is " +
               (b->isList ? "a list" : "a handle of bytes") + ", but the result letter is " +
               letter);
      } else {
        const std::uint32_t size = b->isList ? b->listSize() : b->size;
        if (end.resultLength != size)
          report("resultLength is " + std::to_string(end.resultLength) + " but result #" +
                 std::to_string(result) + " has " + std::to_string(size) + " bytes");
        if (b->owner != frame.id && b->owner != 0)
          report("result #" + std::to_string(result) + " was made by another call");
        else if (b->owner == 0)
          report("result #" + std::to_string(result) + " is not a handle the procedure made");
        if (b->contained)
          report("result #" + std::to_string(result) + " belongs to a list or database cell");
      }
    } else if (letter == 0) {
      // Not in PROCINFO: a live handle the call made is taken as the result.
      Block* b = s.find(end.resultValue);
      if (b && b->owner == frame.id) {
        result = end.resultValue;
        letter = b->isList ? 'L' : 'S';
      }
    }
  }
  if (letterOut) *letterOut = letter;

  // Guards and locks of everything the call made, and of the result (a
  // lean host made no guards and tracked no locks).
  for (ValueHandle h : frame.made) {
    Block* b = s.checks ? s.find(h) : nullptr;
    if (!b) continue;
    s.checkGuards(*b, "the end of the call");
  }
  for (ValueHandle id : frame.locked) {
    Block* b = s.find(id);
    if (b && b->locks > 0 && b->lockFrame == frame.id) {
      report("handle #" + std::to_string(id) + " (" + std::to_string(b->size) + " bytes, from " +
             b->origin + ") left locked (" + std::to_string(b->locks) +
             " locks) at the end of the call");
      b->lockFrame = 0;
    }
  }
  // The result passes to the caller.
  if (result) {
    Block* b = s.find(result);
    if (b && !b->contained) {
      b->owner = 0;
      b->callScoped = false;
    }
  }
  // Call-scoped copies go; everything else the call made and did not give
  // back is a leak (left alive, now owned by nobody).
  for (ValueHandle h : frame.made) {
    Block* b = s.find(h);
    if (!b || b->owner != frame.id || h == result) continue;
    if (b->callScoped) {
      if (b->locks > 0) b->locks = 0;
      s.freeBlock(h, "the end of the call");
      continue;
    }
    if (!s.checks) continue;
    if (b->isList)
      report("leaked handle #" + std::to_string(h) + " (" + (b->record ? "record" : "list") +
             " of " + std::to_string(b->items().size()) + " items, from " + b->origin + ")");
    else
      report("leaked handle #" + std::to_string(h) + " (" + std::to_string(b->size) +
             " bytes, from " + b->origin + ")");
    b->owner = 0;
  }
  for (ValueHandle h : end.listParameters)
    if (!s.find(h))
      report("list parameter #" + std::to_string(h) + " was disposed by the procedure");
  tFrame = frame.outer;
  return std::move(frame.problems);
}

}  // namespace detail

}  // namespace vessory
