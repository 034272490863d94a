// The host's own memory, held against the allocation budget a case sets,
// and the problems the books report, exhaustion among them.
#include <cstdlib>
#include <cstring>
#include <new>

#include "books.h"

namespace vessory::detail {

ThreadSlot<const char> tService;

void noteExhausted() noexcept {
  ++state().exhaustedTotal;
  if (Frame* f = tFrame) {
    if (f->exhaustions++ == 0) f->firstExhausted = tService ? tService : "the host";
    return;
  }
  // Outside a call: counted under the books' lock, reported by takeProblems.
  HostState& s = state();
  Lock lock(s.mu);  // re-entrant on the thread that holds it
  ++s.exhaustedOutside;
}

void HostState::problem(std::string text) {
  if (tFrame)
    tFrame->problems.push_back(std::move(text));
  else
    problems.push_back(std::move(text));
}

// ---- the host's own memory

bool HostState::admit(std::size_t more) {
  if (faults.allocationBudget && held + more > faults.allocationBudget) {
    noteExhausted();
    return false;
  }
  return true;
}

void* HostState::take(std::size_t bytes) {
  if (!admit(bytes)) return nullptr;
  void* p = bytes <= SmallPool::kMaxBytes ? small.take(bytes) : std::malloc(bytes);
  if (!p) {
    noteExhausted();
    return nullptr;
  }
  held += bytes;
  return p;
}

void* HostState::retake(void* p, std::size_t from, std::size_t to) {
  if (from <= SmallPool::kMaxBytes || to <= SmallPool::kMaxBytes) {
    void* q = take(to);
    if (!q) return nullptr;
    std::memcpy(q, p, std::min(from, to));
    give(p, from);
    return q;
  }
  if (to > from && !admit(to - from)) return nullptr;
  void* q = std::realloc(p, to);
  if (!q) {
    noteExhausted();
    return nullptr;
  }
  held = held - from + to;
  return q;
}

void HostState::give(void* p, std::size_t bytes) {
  if (!p) return;
  if (bytes <= SmallPool::kMaxBytes)
    small.give(p);
  else
    std::free(p);
  held -= bytes;
}

}  // namespace vessory::detail
