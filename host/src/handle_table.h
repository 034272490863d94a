// The host's handle table: numbers handed out in rising order and never
// reused, each mapped to the object it names (the table does not own the
// objects: the host allocates and frees them). The table is paged, so a look-
// up is two index operations, and a page is freed once every number in it
// has been disposed (the table's size follows the handles alive, not the
// handles ever made).
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace vessory::detail {

template <class T>
class HandleTable {
 public:
  explicit HandleTable(std::uint32_t first) : next_(first) {}

  std::size_t size() const { return live_; }

  T* find(std::uint32_t h) const {
    const std::size_t p = h >> kPageBits;
    if (p >= pages_.size() || !pages_[p]) return nullptr;
    return pages_[p]->slots[h & kPageMask];
  }

  // Gives the object the next number; 0 when there is no memory for the
  // table's page.
  std::uint32_t insert(T* object) noexcept {
    const std::uint32_t h = next_;
    const std::size_t p = h >> kPageBits;
    if (p >= pages_.size()) {
      try {
        pages_.resize(p + 1);
      } catch (...) {
        return 0;
      }
    }
    if (!pages_[p]) pages_[p].reset(new (std::nothrow) Page());
    if (!pages_[p]) return 0;
    ++next_;
    pages_[p]->slots[h & kPageMask] = object;
    ++pages_[p]->live;
    ++live_;
    return h;
  }

  // Takes the object out (nullptr when the number names nothing).
  T* erase(std::uint32_t h) {
    const std::size_t p = h >> kPageBits;
    if (p >= pages_.size() || !pages_[p]) return nullptr;
    T* out = pages_[p]->slots[h & kPageMask];
    pages_[p]->slots[h & kPageMask] = nullptr;
    if (!out) return out;
    --live_;
    // A page no later number can land in goes when it is empty.
    if (--pages_[p]->live == 0 && p != (next_ >> kPageBits)) pages_[p].reset();
    return out;
  }

  // The numbers alive now, in rising order.
  std::vector<std::uint32_t> numbers() const {
    std::vector<std::uint32_t> out;
    for (std::size_t p = 0; p < pages_.size(); ++p) {
      if (!pages_[p]) continue;
      for (std::uint32_t i = 0; i <= kPageMask; ++i)
        if (pages_[p]->slots[i]) out.push_back(static_cast<std::uint32_t>(p << kPageBits) | i);
    }
    return out;
  }

 private:
  static constexpr unsigned kPageBits = 12;
  static constexpr std::uint32_t kPageMask = (1u << kPageBits) - 1;
  struct Page {
    T* slots[1u << kPageBits] = {};
    std::uint32_t live = 0;  // slots holding an object
  };
  std::vector<std::unique_ptr<Page>> pages_;
  std::uint32_t next_;
  std::size_t live_ = 0;
};

}  // namespace vessory::detail
