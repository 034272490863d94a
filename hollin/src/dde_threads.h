// The threads hollin's DDE work runs on: a pool of the shared worker routine
// (extension/work_elsewhere.h) whose threads are kept. DDEML under Wine
// costs about 20 ms per request on a thread that never held an instance,
// against 7 ms on one that did, so a thread that has served a call waits
// kIdleEndMs for the next one instead of ending, and any number may wait at
// once. Each serves one call at a time; a call takes a waiting one or
// starts a new one, so a thread held by a peer that never answers holds no
// other call. And what a thread in a synchronous DDEML transaction needs
// from the others (InRequest).
#pragma once

#include <windows.h>

#include "extension/work_elsewhere.h"

namespace hollin {

// How long a kept thread waits for another call before it ends.
constexpr DWORD kIdleEndMs = 10000;

// The kept threads. Each starts without a default IME window, and waits
// as every wait of hollin's does (answering sent messages: it has no
// window by then, so there are none).
extern extension::WorkerPool ddeThreads;

// Destroys every window of the calling thread and drops the wake-ups
// posted to it. Wine's DDEML leaves a hidden window on the thread after a
// DdeConnect that found no server; on a thread that waits for work it
// would hold every DDE broadcast of the machine, and answer for this
// process. For the job's end, once its instance is ended.
void destroyThreadWindows() noexcept;

// For its lifetime, lists the calling thread as one held in a synchronous
// DDEML transaction. Wine dispatches no sent message to such a thread until
// a message is posted to it, and DdeConnect's initiate waits on every
// top-level window of the machine: another call's connect would wait for
// this one's request. A connecting call wakes the listed threads
// (wakeThreadsInRequests), which then answer the initiate. Lives on the
// thread's stack; nothing is allocated.
class InRequest {
 public:
  InRequest() noexcept;
  ~InRequest();
  InRequest(const InRequest&) = delete;
  InRequest& operator=(const InRequest&) = delete;

 private:
  friend bool wakeThreadsInRequests() noexcept;
  DWORD thread_;
  InRequest* next_ = nullptr;
};

// Posts a WM_NULL to every thread listed InRequest; true when there was
// one. The wake-ups a thread did not take are dropped at its job's end
// (destroyThreadWindows).
bool wakeThreadsInRequests() noexcept;

}  // namespace hollin
