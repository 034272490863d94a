// The records behind the host's handles: a block of bytes (with its guard
// bytes, lock count and attribution to a call) or a list of values, the list
// bodies copies share, and the pool the records come from.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "extension/call_block.h"

namespace vessory::detail {

constexpr std::uint32_t kMaxHandleSize = 256u << 20;
// A block's local storage: guard, bytes, guard and the spare terminator byte
// (16 bytes of value when checked, 47 when lean; most column values fit).
constexpr std::uint32_t kLocalRoom = 48;

// Whether a value of this type owns a handle.
inline bool ownsHandle(TypeCode t) { return t == kTypeText || t == kTypeData || t == kTypeList; }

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

}  // namespace vessory::detail
