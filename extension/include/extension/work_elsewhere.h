// Work done on a thread of its own while its caller waits at most until a
// deadline, handing the host a turn between short waits. The worker may
// finish long after the caller gave up: what it needs lives in the work
// object, which caller and worker share and the last of the two frees, and
// every worker thread holds a reference on the module its code is in until
// its very last instruction (FreeLibraryAndExitThread), so that a host
// unloading the library meanwhile does not pull the code from under it. A
// thread that finished waits up to 2 s for the next work of its module
// before it ends, so steady work costs a wake-up rather than a thread start.
//
// Use: derive from OffThreadWork (run(); afterCallerLeft() to dispose of what
// a result nobody reads holds), allocate it with new (std::nothrow), hand it
// to an OffThread<Work>, start(), waitUntil(deadline, yield) as often as
// needed, and read work() once a wait said it ended. A caller that stops
// waiting calls abandon() (or lets the OffThread end).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "owners/kernel.h"

namespace extension {

// The caller's longest wait between two turns it gives the host (well under
// the tenth of a second every wait of the libraries promises).
constexpr DWORD kYieldSliceMs = 20;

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
  friend void runOffThread(OffThreadWork*) noexcept;
  enum Stage : int { kRunning, kEnded, kAbandoned };
  // One holder lets go; the last frees the work.
  static void letGo(OffThreadWork* work) noexcept {
    if (work && --work->holders_ == 0) delete work;
  }
  std::atomic<int> holders_{1};  // the caller, and the worker once started
  std::atomic<int> stage_{kRunning};
  owners::UniqueKernelHandle ended_;  // set by the worker after run()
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

  // Starts the worker thread. False when none could start (no work, event,
  // module reference or thread): the work has not run, and runHere() may
  // run it on the caller's thread instead.
  bool start() noexcept;
  // Runs the work on the calling thread (when start() failed). False with no work.
  bool runHere() noexcept;

  // Waits until the work ended or the GetTickCount64 reading `deadline`,
  // calling yield() before each further slice of at most kYieldSliceMs.
  // True when the work ended: its results are the caller's to read. False
  // at the deadline: the work goes on; wait again, or abandon().
  template <class Yield>
  bool waitUntil(ULONGLONG deadline, Yield&& yield) noexcept {
    for (;;) {
      if (waitSlice(deadline)) return true;
      if (GetTickCount64() >= deadline) return false;
      yield();
    }
  }

  // The caller stops waiting for good: the worker disposes of the result
  // (afterCallerLeft) when run() returns. False when the work ended in the
  // meantime: then its results are the caller's, as after a successful wait.
  bool abandon() noexcept;

  bool ended() const noexcept { return work_ && work_->stage_.load() == OffThreadWork::kEnded; }

 protected:
  OffThreadWork* work_;  // the caller's share; null once let go

 private:
  // One wait of at most kYieldSliceMs, never past the deadline. True when the work ended.
  bool waitSlice(ULONGLONG deadline) noexcept;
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
