// The books' small allocations (a value's record with its bytes, a row's
// list body, a name) from slabs of 64 KB, one size class per 8 bytes: no heap
// header and no heap lock per value, which a result of a million rows of five
// values would pay five million times. A slab goes back to the system when its
// last block is freed, unless it is its class's only slab with room.
// Every use is under the books' lock.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace vessory::detail {

class SmallPool {
 public:
  static constexpr std::size_t kMaxBytes = 256;  // larger allocations go to the heap

  // A block of at least `bytes` (1 to kMaxBytes), 8-aligned; nullptr when
  // there is no memory for a new slab.
  void* take(std::size_t bytes) noexcept {
    const std::size_t c = classOf(bytes);
    Slab* slab = withRoom_[c];
    if (!slab && !(slab = newSlab(c))) return nullptr;
    void* p = slab->free;
    if (p) {
      slab->free = *static_cast<void**>(p);
    } else {
      p = reinterpret_cast<std::uint8_t*>(slab) + slab->fresh;
      slab->fresh += slab->size;
    }
    ++slab->live;
    if (!slab->free && slab->fresh + slab->size > kSlabBytes) unlink(slab);
    return p;
  }

  // Gives back a block take() gave for the same size class.
  void give(void* p) noexcept {
    Slab* slab = slabOf(p);
    *static_cast<void**>(p) = slab->free;
    slab->free = p;
    --slab->live;
    if (!slab->listed) link(slab);
    if (slab->live == 0 && (slab->next || slab->prev)) {
      unlink(slab);
      VirtualFree(slab, 0, MEM_RELEASE);
    }
  }

 private:
  static constexpr std::size_t kSlabBytes = 64 * 1024;  // the system's allocation granularity
  static constexpr std::size_t kClasses = kMaxBytes / 8 + 1;

  struct Slab {
    Slab* next;  // in its class's list of slabs with room
    Slab* prev;
    void* free;           // blocks given back, each holding the next
    std::uint32_t live;   // blocks taken and not given back
    std::uint32_t fresh;  // offset of the first block never taken
    std::uint32_t size;   // bytes of each block
    std::uint32_t sizeClass;
    bool listed;
  };
  static constexpr std::uint32_t kFirst = (sizeof(Slab) + 7) / 8 * 8;

  static std::size_t classOf(std::size_t bytes) noexcept { return bytes ? (bytes + 7) / 8 : 1; }
  static Slab* slabOf(void* p) noexcept {
    return reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(p) & ~(kSlabBytes - 1));
  }

  Slab* newSlab(std::size_t c) noexcept {
    // VirtualAlloc places a region on a 64 KB boundary, so a block finds
    // its slab by its address.
    auto* slab = static_cast<Slab*>(
        VirtualAlloc(nullptr, kSlabBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!slab) return nullptr;
    *slab = Slab{nullptr,
                 nullptr,
                 nullptr,
                 0,
                 kFirst,
                 static_cast<std::uint32_t>(c * 8),
                 static_cast<std::uint32_t>(c),
                 false};
    link(slab);
    return slab;
  }
  void link(Slab* slab) noexcept {
    Slab*& head = withRoom_[slab->sizeClass];
    slab->prev = nullptr;
    slab->next = head;
    if (head) head->prev = slab;
    head = slab;
    slab->listed = true;
  }
  void unlink(Slab* slab) noexcept {
    Slab*& head = withRoom_[slab->sizeClass];
    if (slab->prev) slab->prev->next = slab->next;
    if (slab->next) slab->next->prev = slab->prev;
    if (head == slab) head = slab->next;
    slab->next = slab->prev = nullptr;
    slab->listed = false;
  }

  Slab* withRoom_[kClasses] = {};  // per size class: slabs with a block to give
};

}  // namespace vessory::detail
