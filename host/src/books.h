// The host's books: every handle, the table database, the fault plan, the
// counters and the problems found, behind one lock; and the call frame that
// attributes what a service makes to the call in progress on its thread.
//
// One lock guards every store. It is never held while a thread waits on a
// host semaphore or yields in sys.systemTask().
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "blocks.h"
#include "guards.h"
#include "handle_table.h"
#include "small_pool.h"
#include "thread_slot.h"
#include "vessory/host.h"

namespace vessory::detail {

constexpr RootRef kRoot = 0x524F4F54;  // "ROOT"

// One Library::call in progress on this thread. Everything a service makes
// on the thread while the frame is current is attributed to it.
struct Frame {
  std::uint32_t id = 0;
  Frame* outer = nullptr;             // a call in progress further out (nesting)
  std::vector<ValueHandle> made;      // handles attributed to the call
  std::vector<ValueHandle> locked;    // handles the call locked first (may be gone since)
  std::vector<std::string> problems;  // found by services during the call
  // The two lists are swept of handles gone or given away whenever they
  // reach these lengths, so a long call (a 30-second wait makes millions of
  // script results) keeps them as short as what it still holds.
  std::size_t sweepMadeAt = 1024;
  std::size_t sweepLockedAt = 1024;
  // Allocations refused during the call (memory exhausted, or the fault
  // plan's budget spent), and the service that met the first.
  std::uint32_t exhaustions = 0;
  const char* firstExhausted = nullptr;
};

// The script texts evaluated: the latest kKept in order, and how many in all.
// A caller that waits yields millions of times; the log does not grow with it.
class ScriptLog {
 public:
  static constexpr std::size_t kKept = 4096;
  void add(std::string_view text) {
    if (texts_.size() < kKept) {
      texts_.emplace_back(text);
    } else {
      texts_[next_].assign(text);  // the string's room is reused
      next_ = (next_ + 1) % kKept;
    }
    ++total_;
  }
  std::vector<std::string> latest() const {
    std::vector<std::string> out(texts_.begin() + next_, texts_.end());
    out.insert(out.end(), texts_.begin(), texts_.begin() + next_);
    return out;
  }
  std::uint64_t total() const { return total_; }
  void clear() {
    texts_.clear();
    next_ = 0;
    total_ = 0;
  }

 private:
  std::vector<std::string> texts_;
  std::size_t next_ = 0;  // the oldest text once the log is full
  std::uint64_t total_ = 0;
};

// The call in progress on this thread, or nullptr (call.cpp).
extern ThreadSlot<Frame> tFrame;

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
using Lock = std::lock_guard<BooksLock>;

// A planned fault of FaultPlan: it fires on the k-th call counted from the
// moment k was set, once.
class FaultCounter {
 public:
  // Counts one call against planned; true when this is the planned call
  // (planned is then spent and set to 0).
  bool fires(std::uint32_t& planned) {
    if (planned != seen_) {
      seen_ = planned;
      count_ = 0;
    }
    if (planned == 0) return false;
    if (++count_ == planned) {
      planned = seen_ = 0;
      count_ = 0;
      return true;
    }
    return false;
  }

 private:
  std::uint32_t seen_ = 0;   // the plan's value when counting started
  std::uint32_t count_ = 0;  // calls counted since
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

// The parts of a dotted path, empty parts dropped.
std::vector<std::string> splitPath(std::string_view path);

inline std::string hostStringText(const HostString* s) {
  if (!s) return {};
  return std::string(s->text, s->length);
}

struct Semaphore;  // script_services.cpp

// Storage with pages of its own (lending.cpp): the header sits at the end of
// a page before the bytes, so that the bytes' pages can be made read-only
// while the header stays writable. `bytes` is what the pages must hold.
std::uint8_t* allocatePages(std::size_t bytes);
void freePages(std::uint8_t* mem);
std::size_t pagesFor(std::size_t bytes);  // what allocatePages(bytes) takes

// The books. Every member is guarded by mu; every method expects mu held.
struct HostState {
  BooksLock mu;
  HandleTable<Block> blocks{0x1000};  // numbers monotonic, never reused
  std::atomic<std::uint32_t> nextFrame{1};
  Node root;
  FaultPlan faults;
  FaultCounter newHandleFault, setHandleSizeFault, lockHandleFault, getListItemFault,
      semaphoreLockFault, setTableValueFault;
  bool moving = false;
  bool checks = true;  // guards, attribution, leak and lock accounting (Host::setChecks)
  std::uint32_t yields = 0;
  ScriptLog evaluated;
  std::vector<std::string> problems;             // outside any call
  std::uint32_t exhaustedOutside = 0;            // exhaustions outside any call, not yet reported
  std::atomic<std::uint64_t> exhaustedTotal{0};  // since the process started
  std::map<std::string, std::shared_ptr<Semaphore>, std::less<>> semaphores;
  // A record's item names, each kept once while items bear it.
  std::unordered_map<std::string_view, Name*> names;
  std::size_t held = 0;  // bytes the host holds for values: records, storage, bodies, names
  SmallPool small;       // where the small ones of them come from

  HostState() { root.isTable = true; }

  // --- problems (host_memory.cpp): into the call in progress, else the host's own.
  void problem(std::string text);
  std::uint32_t currentFrame() const { return tFrame ? tFrame->id : 0; }

  // --- the host's own memory (host_memory.cpp). Every value's allocation goes
  // through these (small ones to the pool, larger ones to the heap), which
  // keep `held` and the fault plan's budget; give() takes the size take()
  // was asked for. A refusal (the budget spent, or the heap exhausted) is
  // noted as exhaustion of the service running.
  void* take(std::size_t bytes);
  // Whether the fault plan's budget admits more bytes held; false (noted as
  // exhaustion) when it does not.
  bool admit(std::size_t more);
  void* retake(void* p, std::size_t from, std::size_t to);  // realloc; nullptr: p unchanged
  void give(void* p, std::size_t bytes);

  // --- blocks: looked up and their storage (byte_storage.cpp), made and freed
  // (blocks.cpp)
  Block* find(ValueHandle h) { return blocks.find(h); }
  // The block of h, or nullptr after reporting that it does not exist.
  Block* live(ValueHandle h, const char* service);
  Block* liveBytes(ValueHandle h, const char* service);
  Block* liveList(const HostValue* v, const char* service);
  // The block of h when its holder may free it, or nullptr after reporting
  // that it does not exist or belongs to a list or a database cell.
  Block* disposable(ValueHandle h, const char* service);

  // Byte storage outside a record: its sharers and capacity, then guard,
  // capacity bytes, guard. Only long storage (kLendAt bytes or more, with
  // pages of its own, lending.cpp) is shared by copies, until either is
  // locked or resized (unshare), so a list takes a long value over without
  // copying its bytes, and it can be lent to a lock without a copy. Shorter
  // bytes are copied into the copy's own record.
  static constexpr std::size_t kStorageHeader = 8;
  static constexpr std::uint32_t kLendAt = 64 * 1024;
  std::uint8_t* allocate(std::uint32_t capacity, std::uint32_t guard);
  void freeStorage(std::uint8_t* mem, std::uint32_t guard);
  static std::uint32_t& sharers(std::uint8_t* mem) {
    return *reinterpret_cast<std::uint32_t*>(mem - kStorageHeader);
  }
  static std::uint32_t& storageCapacity(std::uint8_t* mem) {
    return *reinterpret_cast<std::uint32_t*>(mem - kStorageHeader + 4);
  }
  static bool paged(std::uint32_t capacity) { return capacity >= kLendAt; }
  // The bytes the block's storage holds beyond its guards.
  static std::uint32_t capacity(const Block& b) {
    return b.isLocal() ? b.room - 2 * b.guard() : storageCapacity(b.mem);
  }

  // Lending (lending.cpp). The first lock of a handle whose storage is
  // shared with copies gives it storage of its own, as its holder may write
  // through the lock. Long storage is lent instead: the lock gets the shared
  // bytes, read-only to the process, and only a write through it (caught as
  // the fault it raises) gives the other holders a copy of the bytes as they
  // were; the holder's write then goes ahead. A reader that never writes,
  // as InsertBlob handing a list item's bytes to the driver, costs no copy.
  // False when there is no memory for a copy.
  bool lendOrUnshare(Block& b);
  // Ends the lend of b's storage, if b holds one (its last unlock, its free).
  void endLend(Block& b);
  // The fault of a write into lent storage: the copy for the other holders.
  // False when addr is in no lent storage.
  bool copyOnWrite(std::uintptr_t addr);
  struct Lend {
    std::uint8_t* mem;  // the storage lent
    std::size_t bytes;  // its protected length from mem
    ValueHandle to;     // the block whose lock holds it
  };
  std::vector<Lend> lends;
  static bool shared(const Block& b) {
    return !b.isList && b.mem && !b.isLocal() && sharers(b.mem) > 1;
  }
  // Drops the block's hold on its storage; the last holder poisons and frees it.
  void releaseStorage(Block& b);
  // Gives the block storage of its own before its bytes may change; false
  // when there is no memory for the copy.
  bool unshare(Block& b);
  static void writeGuards(Block& b);
  // Reports damage to the guard bytes (and repairs them, so it is told once).
  bool checkGuards(Block& b, const char* when);
  // Whether storage made now for a procedure gets guards.
  bool guarding() const { return checks; }

  // A new block with `room` bytes of storage in its own allocation (0 for
  // a list), with a handle; nullptr when there is no memory.
  Block* makeBlock(bool isList, Origin origin, std::uint32_t room);
  // A handle of the bytes, or of size bytes that are all zero; guarded when
  // `guard` (storage a procedure may write through a lock); nullptr when it
  // would be too large or there is no memory.
  Block* makeBytes(std::string_view bytes, Origin origin) {
    return makeBytes(bytes.data(), bytes.size(), origin, guarding());
  }
  Block* makeBytes(std::size_t size, Origin origin) {
    return makeBytes(nullptr, size, origin, guarding());
  }
  // Either of them: zeros when bytes is null.
  Block* makeBytes(const char* bytes, std::size_t size, Origin origin, bool guard);
  // A new list, or nullptr when there is no memory.
  Block* makeList(bool record, Origin origin);
  // The last list freed while it held its first body alone, kept with that
  // body for the next new list (a result makes and frees one row list per
  // row, and the spare spares it two allocations and their release). Its
  // bytes do not count as held while it waits; nothing else refers to it.
  // A new list's room: a row of a few columns grows once or not at all.
  static constexpr std::uint32_t kFirstListRoom = 4;
  static constexpr std::size_t kSpareListBytes = sizeof(Block) + ListBody::bytesFor(kFirstListRoom);
  Block* spareList = nullptr;
  Block* reuseSpareList(bool record, Origin origin);
  // Keeps a list being freed as the spare, its items freed. False when
  // there is a spare already (one of its items may have become it) or the
  // body is shared or has grown: dropBody then frees what is left.
  bool keepAsSpare(Block& list, const char* when);
  void freeSpareList();
  // Attributes a new block to the call in progress on this thread; false
  // (the block freed) when there is no memory to note it.
  // A lean host keeps only what it must free at the end of the call; the
  // owner is still set, as coerceValue and an undeclared result rely on it.
  bool attribute(Block& b, bool callScoped);
  // Notes that the call in progress locked b first.
  void noteLocked(Block& b);
  void freeBlock(ValueHandle h, const char* when);

  // --- list bodies and copies (value_copies.cpp)
  // Appends an item to a list the caller holds alone (unshareList); false
  // when there is no memory (nothing was added, the value not taken).
  bool push(Block& list, HostValue v, std::string_view name);
  // Drops a list's hold on its body; the last holder frees its items.
  void dropBody(Block& list, const char* when);
  // Frees the items' handles and drops their names (the body stays).
  void freeItems(ListBody& body, const char* when);
  Name* holdName(std::string_view name);
  void dropName(Name* n);

  // A copy of a value: a new handle for what the value owns (short bytes
  // copied, long storage and list items shared until either side changes).
  // `forCaller`: the copy is handed to a procedure, which may lock it (it
  // gets guards); otherwise a list or a cell keeps it. Returns false (and
  // copies nothing) when a handle does not exist or there is no memory.
  bool copyValue(const HostValue& from, HostValue* to, const char* service, Origin origin,
                 bool forCaller);
  // A copy of from handed to the procedure through out (getListItem,
  // getTableValue): copied for the caller and attributed to the call. False
  // when a handle does not exist or there is no memory; out is then a value
  // of from's type whose contents are 0 (left as it was for types that own
  // no handle).
  bool handOut(const HostValue& from, HostValue* out, const char* service, Origin origin,
               bool callScoped);
  ValueHandle copyBlock(const Block& src, Origin origin, bool forCaller);
  // Gives the list items of its own before it is added to: the items'
  // handles are copied (sharing long storage) and belong to the new body.
  // False when there is no memory.
  bool unshareList(Block& list);
  // Marks a value's handle as part of a list or cell (the test gave it over).
  void contain(const HostValue& v);

  // --- describing values (describe.cpp)
  std::string textOf(const HostValue& v);
  std::string describe(const HostValue& v);

  // --- database (database.cpp)
  Node* findNode(std::string_view path);
  void clearNode(Node& n);
  // Stores the value (already a copy the database owns) at path.
  void storeCell(std::string_view path, HostValue v);
  void checkRoot(RootRef r, const char* service);

  // Everything back to a new host's state (host_api.cpp).
  void resetAll();
};

// --- exhaustion (host_memory.cpp). A service runs its body through serve():
// what the body throws (the C++ runtime's allocations: std::bad_alloc, or a
// container's length_error) is noted as exhaustion and answered with
// `failed`, as a real host answers when memory runs out; a refused
// allocation of the host's own (take) is noted the same way. The note costs
// no memory: a count in the call's frame, turned into a problem at the end
// of the call.
extern ThreadSlot<const char> tService;  // the service running on this thread
void noteExhausted() noexcept;

template <class R, class Body>
R serve(const char* service, R failed, Body&& body) noexcept {
  tService = service;
  try {
    return body();
  } catch (...) {
    noteExhausted();
    return failed;
  }
}

template <class Body>
void serveVoid(const char* service, Body&& body) noexcept {
  tService = service;
  try {
    body();
  } catch (...) {
    noteExhausted();
  }
}

// The process's books, made on first use and never destroyed: threads may
// outlive main.
inline HostState& state() {
  static HostState* s = new HostState();
  return *s;
}

}  // namespace vessory::detail
