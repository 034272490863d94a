// The worker threads and the caller's waits of work_elsewhere.h. A thread
// that finished its work waits a while in its pool's list, so that work
// handed over in a steady trickle (a pool's checks, DDE requests) costs a
// wake-up, not a thread's start (about a millisecond under Wine; DDEML's
// first instance on a thread costs more again). Every thread holds its own
// reference on the module from its start to its last instruction.
#include "extension/work_elsewhere.h"

#include <algorithm>
#include <utility>

namespace extension {

constinit WorkerPool spareWorkers{{2000, 1, nullptr, blockOnObjects}};

// A finished thread waiting in its pool's list; lives on the thread's stack.
struct ParkedWorker {
  // Auto-reset; set only by the call that took the thread off the list, so
  // no wake-up is ever stale.
  owners::UniqueKernelHandle wake{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  OffThreadWork* next = nullptr;  // written by that call before it sets `wake`
  ParkedWorker* link = nullptr;   // in the list
};

// The pool's list and the work's private parts, for this file.
struct PoolAccess {
  // Takes the newest waiting thread off the list and hands it the work.
  static bool handToParked(WorkerPool& pool, OffThreadWork* work) noexcept {
    AcquireSRWLockExclusive(&pool.lock_);
    ParkedWorker* parked = pool.parked_;
    if (parked) {
      pool.parked_ = parked->link;
      --pool.parkedCount_;
    }
    ReleaseSRWLockExclusive(&pool.lock_);
    if (!parked) return false;
    parked->next = work;
    SetEvent(parked->wake.get());
    return true;
  }

  // Lists the thread as waiting; false when the pool has enough already.
  static bool park(WorkerPool& pool, ParkedWorker& self) noexcept {
    if (!self.wake) return false;
    AcquireSRWLockExclusive(&pool.lock_);
    const bool room = pool.parkedCount_ < pool.terms_.maxParked;
    if (room) {
      self.link = pool.parked_;
      pool.parked_ = &self;
      ++pool.parkedCount_;
    }
    ReleaseSRWLockExclusive(&pool.lock_);
    return room;
  }

  // Takes the thread off the list; false when a call took it first.
  static bool leave(WorkerPool& pool, ParkedWorker& self) noexcept {
    AcquireSRWLockExclusive(&pool.lock_);
    bool found = false;
    for (ParkedWorker** at = &pool.parked_; *at && !found; at = &(*at)->link) {
      if (*at == &self) {
        *at = self.link;
        --pool.parkedCount_;
        found = true;
      }
    }
    ReleaseSRWLockExclusive(&pool.lock_);
    return found;
  }

  // The listed thread's wait for its next work: null after idleMs without any.
  static OffThreadWork* awaitNext(WorkerPool& pool, ParkedWorker& self) noexcept {
    const HANDLE wake = self.wake.get();
    if (pool.terms_.block(&wake, 1, pool.terms_.idleMs) != 0) {
      if (leave(pool, self)) return nullptr;  // nobody came
      // Taken just as the wait ended: the work is on its way.
      while (pool.terms_.block(&wake, 1, INFINITE) != 0) {
      }
    }
    return std::exchange(self.next, nullptr);
  }

  // A thread's life: its pool's start, then work after work until none comes.
  static void serve(OffThreadWork* work) noexcept {
    WorkerPool& pool = *work->pool_;
    if (pool.terms_.threadStart) pool.terms_.threadStart();
    ParkedWorker self;
    while (work) {
      work->run();
      int expected = OffThreadWork::kRunning;
      if (!work->stage_.compare_exchange_strong(expected, OffThreadWork::kEnded))
        work->afterCallerLeft();  // the caller gave up and reads nothing
      // Listed before the caller hears, so that the work it hands over next
      // finds this thread.
      const bool parked = park(pool, self);
      SetEvent(work->ended_.get());
      OffThreadWork::letGo(work);
      work = parked ? awaitNext(pool, self) : nullptr;
    }
  }
};

namespace {

DWORD WINAPI workerMain(void* first) {
  // The reference its starter took for it.
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&workerMain), &module);
  PoolAccess::serve(static_cast<OffThreadWork*>(first));
  // The caller may have returned and the host unloaded the library already:
  // only this reference keeps the code here, and this call does not return.
  FreeLibraryAndExitThread(module, 0);
  return 0;
}

}  // namespace

DWORD blockOnObjects(const HANDLE* objects, DWORD count, DWORD ms) noexcept {
  const DWORD got = count == 1 ? WaitForSingleObject(objects[0], ms)
                               : WaitForMultipleObjects(count, objects, FALSE, ms);
  if (got < WAIT_OBJECT_0 + count) return got - WAIT_OBJECT_0;
  return got == WAIT_TIMEOUT ? kSliceTimedOut : kSliceFailed;
}

WaitEnd waitSlice(HANDLE object, ULONGLONG deadline, const WaitTerms& terms) noexcept {
  const ULONGLONG t = GetTickCount64();
  const DWORD ms =
      static_cast<DWORD>(std::min<ULONGLONG>(t < deadline ? deadline - t : 0, terms.sliceMs));
  const HANDLE objects[] = {object, terms.also};
  switch (terms.block(objects, terms.also ? 2 : 1, ms)) {
    case 0:
      return WaitEnd::signalled;
    case 1:
      return WaitEnd::also;
    case kSliceTimedOut:
      return deadline != kNoDeadline && GetTickCount64() >= deadline ? WaitEnd::deadline
                                                                     : WaitEnd::sliceOver;
    default:
      return WaitEnd::failed;
  }
}

WorkerCall::~WorkerCall() {
  if (started_ && !abandoned_) abandon();
  OffThreadWork::letGo(work_);
}

bool WorkerCall::start(WorkerPool& pool) noexcept {
  if (!work_ || started_ || work_->stage_.load() != OffThreadWork::kRunning) return false;
  work_->ended_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!work_->ended_) return false;
  work_->pool_ = &pool;
  ++work_->holders_;  // the worker's
  if (PoolAccess::handToParked(pool, work_)) {
    started_ = true;
    return true;
  }
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&workerMain), &module)) {
    --work_->holders_;
    return false;
  }
  const owners::UniqueKernelHandle thread(CreateThread(nullptr, 0, workerMain, work_, 0, nullptr));
  if (!thread) {
    --work_->holders_;
    FreeLibrary(module);
    return false;
  }
  started_ = true;
  return true;
}

bool WorkerCall::runHere() noexcept {
  if (!work_ || started_ || work_->stage_.load() != OffThreadWork::kRunning) return false;
  work_->run();
  work_->stage_.store(OffThreadWork::kEnded);
  return true;
}

bool WorkerCall::abandon() noexcept {
  if (!work_ || !started_ || abandoned_) return false;
  int expected = OffThreadWork::kRunning;
  abandoned_ = work_->stage_.compare_exchange_strong(expected, OffThreadWork::kAbandoned);
  return abandoned_;
}

}  // namespace extension
