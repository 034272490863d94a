// The handle services: relocatable byte handles with guards, lock counts and
// the moving-handles test mode.
#include <algorithm>
#include <cstring>

#include "books.h"
#include "services.h"

namespace vessory::services {

using namespace detail;

ValueHandle HOSTAPI newHandle(std::uint32_t size) {
  HostState& s = state();
  Lock lock(s.mu);
  if (s.newHandleFault.fires(s.faults.failNewHandleAt)) return 0;
  Block* b = s.makeBytes(size, "newHandle");
  if (!b) return 0;
  s.attribute(*b, false);
  return b->id;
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
  if (s.setHandleSizeFault.fires(s.faults.failSetHandleSizeAt)) return 0;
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
  if (s.lockHandleFault.fires(s.faults.failLockHandleAt)) return nullptr;
  if (b->locks == 0 && !s.lendOrUnshare(*b)) return nullptr;
  if (b->locks++ == 0 && s.checks) s.noteLocked(*b);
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
  if (--b->locks == 0) {
    b->lockFrame = 0;
    s.endLend(*b);
  }
}

void HOSTAPI disposeHandle(ValueHandle h) {
  if (h == 0) return;
  HostState& s = state();
  Lock lock(s.mu);
  Block* b = s.disposable(h, "disposeHandle");
  if (!b) return;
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

}  // namespace vessory::services
