// The pools of the off-thread work routine: finished threads wait in their
// pool, as many as its terms allow, for as long as they say; each new
// thread runs the pool's start once, before its first work.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <set>
#include <vector>

#include "extension/work_elsewhere.h"

namespace {

std::atomic<int> threadsStarted{0};
thread_local int threadSerial = 0;  // this thread's number, given by the pool's start
thread_local int startsHere = 0;    // how often the pool's start ran on this thread

void countStart() noexcept {
  threadSerial = ++threadsStarted;
  ++startsHere;
}

// Each pool belongs to one case, so that no other case's threads wait in it.
constinit extension::WorkerPool oneParked{{5000, 1, countStart, extension::blockOnObjects}};
constinit extension::WorkerPool threeParked{{5000, 3, countStart, extension::blockOnObjects}};
constinit extension::WorkerPool shortIdle{{200, 1, countStart, extension::blockOnObjects}};
constinit extension::WorkerPool longIdle{{5000, 1, countStart, extension::blockOnObjects}};
constinit extension::WorkerPool inTurn{{5000, 1, countStart, extension::blockOnObjects}};

// Records which thread ran it, and how often its pool's start ran there;
// waits for the test's gate first (null: none).
struct SeenWork final : extension::OffThreadWork {
  explicit SeenWork(HANDLE g = nullptr) : gate(g) {}
  void run() noexcept override {
    if (gate) WaitForSingleObject(gate, INFINITE);
    serial = threadSerial;
    starts = startsHere;
    HANDLE self = GetCurrentProcess();
    DuplicateHandle(self, GetCurrentThread(), self, &thread, SYNCHRONIZE, FALSE, 0);
  }
  HANDLE gate;
  int serial = 0;
  int starts = 0;
  HANDLE thread = nullptr;  // the test closes it
};

// Runs `count` pieces of work of the pool at once (each holds its thread
// until all have started), and gives the threads they ran on.
std::vector<int> runTogether(extension::WorkerPool& pool, int count) {
  const owners::UniqueKernelHandle gate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::deque<extension::OffThread<SeenWork>> workers;  // neither copied nor moved
  for (int i = 0; i < count; ++i) {
    workers.emplace_back(new SeenWork(gate.get()));
    EXPECT_TRUE(workers.back().start(pool));
  }
  SetEvent(gate.get());
  std::vector<int> serials;
  for (auto& w : workers) {
    EXPECT_TRUE(w.waitUntil(GetTickCount64() + 10000, [] {}));
    EXPECT_EQ(1, w.work().starts) << "the pool's start ran other than once on its thread";
    CloseHandle(w.work().thread);
    serials.push_back(w.work().serial);
  }
  return serials;
}

// Three pieces of work at once, twice: the second three run on as many of
// the first three's threads as the pool lets wait, and on new ones beyond.
TEST(WorkerPool, AsManyThreadsWaitAsItsTermsAllow) {
  struct Case {
    const char* what;
    extension::WorkerPool* pool;
    std::size_t reused;
  };
  const Case cases[] = {{"one may wait", &oneParked, 1}, {"three may wait", &threeParked, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<int> first = runTogether(*c.pool, 3);
    // A thread is listed as waiting before its caller hears that the work ended.
    const std::vector<int> second = runTogether(*c.pool, 3);
    const std::set<int> before(first.begin(), first.end()), after(second.begin(), second.end());
    ASSERT_EQ(3u, before.size());
    ASSERT_EQ(3u, after.size());
    std::size_t reused = 0;
    for (int s : after) reused += before.count(s);
    EXPECT_EQ(c.reused, reused);
  }
}

// A finished thread ends after its pool's idle time: the 200 ms pool's
// within 200 ms + 1 s (the default would keep it 2 s), while the 5 s pool's
// thread, finished at the same time, is still there then.
TEST(WorkerPool, FinishedThreadEndsAfterItsPoolsIdleTime) {
  extension::OffThread<SeenWork> brief(new SeenWork), lasting(new SeenWork);
  ASSERT_TRUE(brief.start(shortIdle));
  ASSERT_TRUE(lasting.start(longIdle));
  ASSERT_TRUE(brief.waitUntil(GetTickCount64() + 10000, [] {}));
  ASSERT_TRUE(lasting.waitUntil(GetTickCount64() + 10000, [] {}));
  const owners::UniqueKernelHandle briefThread(brief.work().thread),
      lastingThread(lasting.work().thread);
  ASSERT_TRUE(briefThread && lastingThread);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(briefThread.get(), 200 + 1000));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(lastingThread.get(), 0))
      << "ended before its pool's idle time";
}

// Work handed over in turn runs on one thread, whose start ran once, before
// the first of them.
TEST(WorkerPool, ThreadStartRunsOnceBeforeTheThreadsFirstWork) {
  std::set<int> serials;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    extension::OffThread<SeenWork> worker(new SeenWork);
    ASSERT_TRUE(worker.start(inTurn));
    ASSERT_TRUE(worker.waitUntil(GetTickCount64() + 10000, [] {}));
    CloseHandle(worker.work().thread);
    EXPECT_NE(0, worker.work().serial) << "ran before its thread's start";
    EXPECT_EQ(1, worker.work().starts);
    serials.insert(worker.work().serial);
  }
  EXPECT_EQ(1u, serials.size());
}

}  // namespace
