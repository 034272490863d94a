// The handle services: relocatable byte handles with guards, lock counts and
// the moving-handles test mode. Out of memory, newHandle and setHandleSize
// answer 0 (setHandleSize leaving the handle as it was) and lockHandle null.
#include <algorithm>
#include <cstring>

#include "books.h"
#include "services.h"

namespace vessory::services {

using namespace detail;

// Gives procedures byte storage through numbers: a block is made, its bytes are lent out by
// lockHandle until the matching unlockHandle, and disposeHandle frees it. Each service does its
// work inside serve or serveVoid and under the books' lock. A resize may move the bytes but keeps
// the number, so it is refused while any lock is held, as a pointer already lent would go stale.
ValueHandle HOSTAPI newHandle(std::uint32_t size) noexcept {
  return serve("newHandle", ValueHandle{0}, [&]() -> ValueHandle {
    HostState& s = state();
    Lock lock(s.mu);
    if (s.newHandleFault.fires(s.faults.failNewHandleAt)) return 0;
    Block* b = s.makeBytes(size, Origin::newHandle);
    if (!b || !s.attribute(*b, false)) return 0;
    return b->id;
  });
}

ValueHandle HOSTAPI setHandleSize(ValueHandle h, std::uint32_t size) noexcept {
  return serve("setHandleSize", ValueHandle{0}, [&]() -> ValueHandle {
    HostState& s = state();
    Lock lock(s.mu);
    Block* b = s.liveBytes(h, "setHandleSize");
    if (!b) return 0;
    // Damage has to be looked for before the resize, because writeGuards would overwrite the
    // evidence.
    s.checkGuards(*b, "setHandleSize");
    if (b->locks > 0) {
      s.problem("setHandleSize on handle #" + std::to_string(h) + " while it is locked");
      return 0;
    }
    if (s.setHandleSizeFault.fires(s.faults.failSetHandleSizeAt)) return 0;
    if (size > kMaxHandleSize) return 0;
    const std::uint32_t capacity = HostState::capacity(*b);
    // Storage shared with a copy is never changed in place.
    if (!s.moving && size <= capacity && !HostState::shared(*b)) {
      // Shrinking leaves old bytes in the storage, so going from 10 bytes to 4 and back to 10 must
      // zero the last 6.
      if (size > b->size) std::memset(b->bytes() + b->size, 0, size - b->size);
      b->size = size;
      HostState::writeGuards(*b);
      return h;
    }
    std::uint32_t grown = size;
    // Doubling spares repeated small growth a copy each time: with a capacity of 100, a size of
    // 101 allocates 200, but 300 allocates just 300.
    if (!s.moving && size > capacity)
      grown = std::max(size, std::min(2 * capacity, kMaxHandleSize));
    // Bytes that grow get guards when the host checks, whatever they had.
    const std::uint32_t guard = s.guarding() ? kGuardBytes : 0;
    std::uint8_t* mem = s.allocate(grown, guard);
    // The old storage is still in place here, so a failure leaves the handle unchanged.
    if (!mem) return 0;
    std::memcpy(mem + guard, b->bytes(), std::min(size, b->size));
    if (size > b->size) std::memset(mem + guard + b->size, 0, size - b->size);
    // Only after the copy above, since this may free the bytes it reads.
    s.releaseStorage(*b);
    b->mem = mem;
    b->guarded = guard != 0;
    b->size = size;
    HostState::writeGuards(*b);
    return h;
  });
}

char* HOSTAPI lockHandle(ValueHandle h) noexcept {
  return serve("lockHandle", static_cast<char*>(nullptr), [&]() -> char* {
    HostState& s = state();
    Lock lock(s.mu);
    Block* b = s.live(h, "lockHandle");
    if (!b) return nullptr;
    if (b->isList) {
      s.problem("lockHandle on list #" + std::to_string(h) + " (lists have no bytes)");
      return nullptr;
    }
    if (b->locks == Block::kMaxLocks) {
      s.problem("lockHandle on handle #" + std::to_string(h) + " locked " +
                std::to_string(Block::kMaxLocks) + " times already");
      return nullptr;
    }
    if (s.lockHandleFault.fires(s.faults.failLockHandleAt)) return nullptr;
    // Later locks return the same bytes, so only the first prepares them. It runs before the count
    // rises, so a failure leaves the handle unlocked.
    if (b->locks == 0 && !s.lendOrUnshare(*b)) return nullptr;
    if (b->locks == 0 && s.checks) s.noteLocked(*b);
    ++b->locks;
    return reinterpret_cast<char*>(b->bytes());
  });
}

void HOSTAPI unlockHandle(ValueHandle h) noexcept {
  serveVoid("unlockHandle", [&] {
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
  });
}

void HOSTAPI disposeHandle(ValueHandle h) noexcept {
  if (h == 0) return;
  serveVoid("disposeHandle", [&] {
    HostState& s = state();
    Lock lock(s.mu);
    Block* b = s.disposable(h, "disposeHandle");
    if (!b) return;
    // A lock is reported but does not stop the disposal.
    if (b->locks > 0)
      s.problem("disposeHandle on handle #" + std::to_string(h) + " while it is locked");
    s.freeBlock(h, "disposeHandle");
  });
}

std::uint32_t HOSTAPI getHandleSize(ValueHandle h) noexcept {
  return serve("getHandleSize", std::uint32_t{0}, [&]() -> std::uint32_t {
    HostState& s = state();
    Lock lock(s.mu);
    Block* b = s.live(h, "getHandleSize");
    if (!b) return 0;
    // A list has no bytes of its own, so its size is worked out by listSize.
    return b->isList ? b->listSize() : b->size;
  });
}

}  // namespace vessory::services
