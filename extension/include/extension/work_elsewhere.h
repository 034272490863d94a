// Work done on a thread of its own while its caller waits at most until a
// deadline, handing the host a turn between short waits. The worker may
// finish long after the caller gave up: what it needs lives in the work
// object, which caller and worker share and the last of the two frees, and
// every worker thread holds a reference on the module its code is in until
// its very last instruction (FreeLibraryAndExitThread), so that a host
// unloading the library meanwhile does not pull the code from under it. A
// thread that finished waits a while for the next work of its pool before
// it ends, so steady work costs a wake-up rather than a thread start.
//
// Use: derive from OffThreadWork (run(); afterCallerLeft() to dispose of what
// a result nobody reads holds), allocate it with new (std::nothrow), hand it
// to an OffThread<Work>, start() (or start(pool)), waitUntil(deadline, yield)
// or waitFor(deadline, terms, between) as often as needed, and read work()
// once a wait said it ended. A caller that stops waiting calls abandon() (or
// lets the OffThread end).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "owners/kernel.h"

namespace extension {

// The caller's longest wait between two turns it gives the host (well under
// the tenth of a second every wait of the libraries promises).
constexpr DWORD kYieldSliceMs = 20;

// A deadline that never comes (a GetTickCount64 reading).
constexpr ULONGLONG kNoDeadline = ~ULONGLONG{0};

// How one slice of a wait blocks: until one of the `count` objects is
// signalled (its index) or `ms` pass (INFINITE: no limit; kSliceTimedOut).
// kSliceFailed when the wait itself failed.
using SliceBlock = DWORD (*)(const HANDLE* objects, DWORD count, DWORD ms) noexcept;
constexpr DWORD kSliceTimedOut = ~DWORD{0};
constexpr DWORD kSliceFailed = ~DWORD{0} - 1;

// Blocks in the kernel alone; the thread's messages wait for its own loop.
DWORD blockOnObjects(const HANDLE* objects, DWORD count, DWORD ms) noexcept;
// Blocks answering the messages other threads and programs send to this
// thread's windows meanwhile (DDEML's connect broadcast among them: a
// thread that did not would hold up every DdeConnect of the machine);
// posted messages, input and timers stay queued for the thread's own loop.
// In a file of its own: only a library that names it imports user32.
DWORD blockAnsweringSent(const HANDLE* objects, DWORD count, DWORD ms) noexcept;

struct ParkedWorker;

// What the threads of one pool are like.
struct WorkerTerms {
  DWORD idleMs;                    // how long a finished thread waits for more work before it ends
  unsigned maxParked;              // how many finished threads may wait at once
  void (*threadStart)() noexcept;  // run once on each new thread before its first work (or null)
  SliceBlock block;                // how a waiting thread blocks
};

// The threads of one kind of work in this module and the finished ones
// waiting for more. Made constinit at namespace scope: trivially
// destructible, so nothing of it runs when the module unloads (every thread
// holds a reference on the module, so none is left by then).
class WorkerPool {
 public:
  constexpr explicit WorkerPool(const WorkerTerms& terms) noexcept : terms_(terms) {}
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

 private:
  friend struct PoolAccess;
  const WorkerTerms terms_;
  SRWLOCK lock_ = SRWLOCK_INIT;
  ParkedWorker* parked_ = nullptr;  // newest first; guarded by lock_
  unsigned parkedCount_ = 0;        // guarded by lock_
};

// The pool of start(): a finished thread waits 2 s, one at a time.
extern WorkerPool spareWorkers;

// How a wait ended.
enum class WaitEnd {
  signalled,  // the object waited for (the work ended)
  also,       // WaitTerms::also
  deadline,
  stopped,    // the between-slices callback said so
  failed,     // the wait could not be made (or no work was started or run)
  sliceOver,  // waitSlice only: nothing yet, and the deadline is still ahead
};

// How a wait goes: between two slices its callback may change these.
struct WaitTerms {
  DWORD sliceMs = kYieldSliceMs;      // the longest slice (INFINITE: to the deadline at once)
  HANDLE also = nullptr;              // a second object that ends the wait (null: none)
  SliceBlock block = blockOnObjects;  // how each slice blocks
};

// One slice of a wait for `object`: at most terms.sliceMs, never past the
// GetTickCount64 reading `deadline` (kNoDeadline: none).
WaitEnd waitSlice(HANDLE object, ULONGLONG deadline, const WaitTerms& terms) noexcept;

// Waits in slices until `object` or terms.also is signalled or the deadline
// passes; between two slices calls between(), which may change `terms` and
// answers false to stop the wait.
template <class Between>
WaitEnd waitForObject(HANDLE object, ULONGLONG deadline, WaitTerms& terms,
                      Between&& between) noexcept {
  for (;;) {
    const WaitEnd end = waitSlice(object, deadline, terms);
    if (end != WaitEnd::sliceOver) return end;
    if (!between()) return WaitEnd::stopped;
  }
}

// The shared part of a piece of work. run() and afterCallerLeft() run on the
// worker thread and must not throw.
class OffThreadWork {
 public:
  OffThreadWork() noexcept = default;
  virtual ~OffThreadWork() = default;
  OffThreadWork(const OffThreadWork&) = delete;
  OffThreadWork& operator=(const OffThreadWork&) = delete;

  // The work itself.
  virtual void run() noexcept = 0;
  // After run(), and only when the caller gave up on the work before it
  // ended: nobody will read the result, so the work disposes of it.
  virtual void afterCallerLeft() noexcept {}

 private:
  friend class WorkerCall;
  friend struct PoolAccess;
  enum Stage : int { kRunning, kEnded, kAbandoned };
  // One holder lets go; the last frees the work.
  static void letGo(OffThreadWork* work) noexcept {
    if (work && --work->holders_ == 0) delete work;
  }
  std::atomic<int> holders_{1};  // the caller, and the worker once started
  std::atomic<int> stage_{kRunning};
  owners::UniqueKernelHandle ended_;  // set by the worker after run()
  WorkerPool* pool_ = nullptr;        // the pool of the thread it was handed to
};

// The caller's side: its share of the work and the thread.
class WorkerCall {
 public:
  // Takes the work (null: there was no memory for it; nothing can start).
  explicit WorkerCall(OffThreadWork* work) noexcept : work_(work) {}
  // Abandons work still running, and lets go of the caller's share. Never waits.
  ~WorkerCall();
  WorkerCall(const WorkerCall&) = delete;
  WorkerCall& operator=(const WorkerCall&) = delete;

  // Hands the work to a waiting thread of the pool, or starts one. False
  // when none could be had (no work, event, module reference or thread):
  // the work has not run, and runHere() may run it on the caller's thread.
  bool start(WorkerPool& pool = spareWorkers) noexcept;
  // Runs the work on the calling thread (when start() failed). False with no work.
  bool runHere() noexcept;

  // Waits until the work ended or the GetTickCount64 reading `deadline`,
  // calling yield() before each further slice of at most kYieldSliceMs.
  // True when the work ended: its results are the caller's to read. False
  // at the deadline: the work goes on; wait again, or abandon().
  template <class Yield>
  bool waitUntil(ULONGLONG deadline, Yield&& yield) noexcept {
    WaitTerms terms;
    return waitFor(deadline, terms, [&] {
             yield();
             return true;
           }) == WaitEnd::signalled;
  }

  // The same with the caller's terms (waitForObject): signalled when the
  // work ended.
  template <class Between>
  WaitEnd waitFor(ULONGLONG deadline, WaitTerms& terms, Between&& between) noexcept {
    if (!work_ || !started_) return ended() ? WaitEnd::signalled : WaitEnd::failed;
    return waitForObject(work_->ended_.get(), deadline, terms, between);
  }

  // The caller stops waiting for good: the worker disposes of the result
  // (afterCallerLeft) when run() returns. False when the work ended in the
  // meantime: then its results are the caller's, as after a successful wait.
  bool abandon() noexcept;

  bool ended() const noexcept { return work_ && work_->stage_.load() == OffThreadWork::kEnded; }

 protected:
  OffThreadWork* work_;  // the caller's share; null once let go

 private:
  bool started_ = false;
  bool abandoned_ = false;
};

// The same, typed: work() is the caller's while the work has not been
// abandoned (read its results only after a wait or runHere() said it ended).
template <class Work>
class OffThread : public WorkerCall {
 public:
  explicit OffThread(Work* work) noexcept : WorkerCall(work) {}
  Work& work() const noexcept { return *static_cast<Work*>(work_); }
};

}  // namespace extension
