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
#include <vector>

#include "blocks.h"
#include "guards.h"
#include "handle_table.h"
#include "vessory/host.h"

namespace vessory::detail {

constexpr RootRef kRoot = 0x524F4F54;  // "ROOT"

// One Library::call in progress on this thread. Everything a service makes
// on the thread while the frame is current is attributed to it.
struct Frame {
  std::uint64_t id = 0;
  Frame* outer = nullptr;             // a call in progress further out (nesting)
  std::vector<ValueHandle> made;      // handles attributed to the call
  std::vector<ValueHandle> locked;    // handles the call locked first (may be gone since)
  std::vector<std::string> problems;  // found by services during the call
  // The two lists are swept of handles gone or given away whenever they
  // reach these lengths, so a long call (a 30-second wait makes millions of
  // script results) keeps them as short as what it still holds.
  std::size_t sweepMadeAt = 1024;
  std::size_t sweepLockedAt = 1024;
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
extern thread_local Frame* tFrame;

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
// while the header stays writable.
std::uint8_t* allocatePages(std::size_t bytes);
void freePages(std::uint8_t* mem);

// The books. Every member is guarded by mu; every method expects mu held.
struct HostState {
  BooksLock mu;
  HandleTable<Block> blocks{0x1000};  // numbers monotonic, never reused
  BlockPool pool;                     // every block, live or free
  std::atomic<std::uint64_t> nextFrame{1};
  Node root;
  FaultPlan faults;
  FaultCounter newHandleFault, setHandleSizeFault, lockHandleFault, getListItemFault,
      semaphoreLockFault, setTableValueFault;
  bool moving = false;
  bool checks = true;  // guards, attribution, leak and lock accounting (Host::setChecks)
  std::uint32_t yields = 0;
  ScriptLog evaluated;
  std::vector<std::string> problems;  // outside any call
  std::map<std::string, std::shared_ptr<Semaphore>, std::less<>> semaphores;

  HostState() { root.isTable = true; }

  // --- problems (storage.cpp): into the call in progress, else the host's own.
  void problem(std::string text);
  std::uint64_t currentFrame() const { return tFrame ? tFrame->id : 0; }

  // --- blocks (storage.cpp)
  Block* find(ValueHandle h) { return blocks.find(h); }
  // The block of h, or nullptr after reporting that it does not exist.
  Block* live(ValueHandle h, const char* service);
  Block* liveBytes(ValueHandle h, const char* service);
  Block* liveList(const HostValue* v, const char* service);
  // The block of h when its holder may free it, or nullptr after reporting
  // that it does not exist or belongs to a list or a database cell.
  Block* disposable(ValueHandle h, const char* service);

  // Byte storage: a reference count and its kind, then guard, capacity
  // bytes, guard. A copy of a handle shares its source's storage until
  // either is locked or resized (unshare), so lists take values over without
  // copying bytes. Storage of kLendAt bytes or more has pages of its own
  // (lending.cpp), so that it can be lent to a lock without a copy.
  static constexpr std::size_t kStorageHeader = 8;
  static constexpr std::uint32_t kLendAt = 64 * 1024;
  static std::uint8_t* allocate(std::uint32_t capacity, std::uint32_t guard);
  static void freeStorage(std::uint8_t* mem);
  static std::uint32_t& sharers(std::uint8_t* mem) {
    return *reinterpret_cast<std::uint32_t*>(mem - kStorageHeader);
  }
  static std::uint32_t& storageKind(std::uint8_t* mem) {
    return *reinterpret_cast<std::uint32_t*>(mem - kStorageHeader + 4);
  }

  // Lending (lending.cpp). The first lock of a handle whose storage is
  // shared with copies gives it storage of its own, as its holder may write
  // through the lock. Large storage is lent instead: the lock gets the shared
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
  // Gives a new block storage for n bytes with the guards of the mode:
  // its local room when they fit, else storage of its own. False when there
  // is no memory.
  bool placeStorage(Block& b, std::uint32_t n);
  static bool shared(const Block& b) { return b.mem && !b.isLocal() && sharers(b.mem) > 1; }
  // Drops the block's hold on its storage; the last holder poisons and frees it.
  static void releaseStorage(Block& b);
  // Gives the block storage of its own before its bytes may change; false
  // when there is no memory for the copy.
  static bool unshare(Block& b);
  static void writeGuards(Block& b);
  // Reports damage to the guard bytes (and repairs them, so it is told once).
  bool checkGuards(Block& b, const char* when);
  // Guard bytes for storage made now.
  std::uint32_t guardBytes() const { return checks ? kGuardBytes : 0; }

  Block& makeBlock(bool isList, const char* origin);
  // A handle of the bytes, or of size bytes that are all zero; nullptr when
  // it would be too large or there is no memory.
  Block* makeBytes(std::string_view bytes, const char* origin) {
    return makeBytes(bytes.data(), bytes.size(), origin);
  }
  Block* makeBytes(std::size_t size, const char* origin) {
    return makeBytes(nullptr, size, origin);
  }
  // Either of them: zeros when bytes is null.
  Block* makeBytes(const char* bytes, std::size_t size, const char* origin);
  // A new list, or nullptr when there is no memory.
  Block* makeList(bool record, const char* origin);
  // Attributes a new block to the call in progress on this thread.
  // A lean host keeps only what it must free at the end of the call; the
  // owner is still set, as coerceValue and an undeclared result rely on it.
  void attribute(Block& b, bool callScoped);
  // Notes that the call in progress locked b first.
  void noteLocked(Block& b);
  void freeBlock(ValueHandle h, const char* when);

  // A copy of a value: a new handle for what the value owns, sharing its
  // bytes or items until either side changes. Returns false (and copies
  // nothing) when a handle does not exist.
  bool copyValue(const HostValue& from, HostValue* to, const char* service, const char* origin);
  ValueHandle copyBlock(const Block& src, const char* origin);
  // Gives the list items of its own before it is added to: the items'
  // handles are copied (sharing their storage) and belong to the new vector.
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

// The process's books, made on first use and never destroyed: threads may
// outlive main.
inline HostState& state() {
  static HostState* s = new HostState();
  return *s;
}

}  // namespace vessory::detail
