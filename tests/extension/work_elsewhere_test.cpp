// The off-thread work routine at its edges: the caller gives up at its
// deadline, yielding all along; the worker finishes after and disposes of
// what nobody reads; a worker that ends just before the caller gives up
// leaves its result to the caller; the library is unloaded while a worker
// still runs in it.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "extension/work_elsewhere.h"

namespace {

std::atomic<int> disposals{0};  // afterCallerLeft calls
std::atomic<int> destroyed{0};  // work objects freed

struct GatedWork final : extension::OffThreadWork {
  HANDLE gate;  // the test's: run() waits for it
  int result = 0;
  explicit GatedWork(HANDLE g) : gate(g) {}
  ~GatedWork() override { ++destroyed; }
  void run() noexcept override {
    WaitForSingleObject(gate, INFINITE);
    result = 42;
  }
  void afterCallerLeft() noexcept override { ++disposals; }
};

class WorkElsewhere : public testing::Test {
 protected:
  void SetUp() override {
    disposals = 0;
    destroyed = 0;
    gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(gate);
  }
  void TearDown() override {
    SetEvent(gate);
    // The workers let go of their work before they end.
    for (int i = 0; i < 500 && destroyed < expectedDestroyed; ++i) Sleep(10);
    EXPECT_EQ(expectedDestroyed, destroyed.load()) << "a work object was never freed";
    CloseHandle(gate);
  }
  HANDLE gate = nullptr;
  int expectedDestroyed = 1;
};

// The wait ends at its deadline, within a slice, having handed the host a turn
// at least every 100 ms; the work goes on, and disposes of its result alone.
TEST_F(WorkElsewhere, CallerGivesUpAtTheDeadlineYieldingAllAlong) {
  {
    extension::OffThread<GatedWork> worker(new GatedWork(gate));
    ASSERT_TRUE(worker.start());
    std::vector<ULONGLONG> turns;
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(worker.waitUntil(start + 600, [&] { turns.push_back(GetTickCount64()); }));
    const ULONGLONG waited = GetTickCount64() - start;
    EXPECT_GE(waited, 600u);
    EXPECT_LT(waited, 600u + 1000u);
    ASSERT_FALSE(turns.empty());
    ULONGLONG last = start, longest = 0;
    for (ULONGLONG t : turns) longest = std::max(longest, t - std::exchange(last, t));
    longest = std::max(longest, start + waited - last);
    EXPECT_LE(longest, 100u) << "the host waited too long for a turn";
    EXPECT_TRUE(worker.abandon());
  }
  EXPECT_EQ(0, destroyed.load()) << "freed while its worker still ran";
  SetEvent(gate);
  for (int i = 0; i < 500 && disposals == 0; ++i) Sleep(10);
  EXPECT_EQ(1, disposals.load());
}

// A worker that finishes in time leaves its result to the caller and disposes
// of nothing; one that ends after the deadline but before abandon() does too.
TEST_F(WorkElsewhere, WorkThatEndedIsTheCallersEvenAfterItsDeadline) {
  struct Case {
    const char* what;
    bool beforeDeadline;
  };
  expectedDestroyed = 2;
  const Case cases[] = {{"ended within the wait", true}, {"ended after the wait", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetEvent(gate);
    extension::OffThread<GatedWork> worker(new GatedWork(gate));
    ASSERT_TRUE(worker.start());
    if (c.beforeDeadline) SetEvent(gate);
    const bool ended = worker.waitUntil(GetTickCount64() + 300, [] {});
    EXPECT_EQ(c.beforeDeadline, ended);
    if (!c.beforeDeadline) {
      SetEvent(gate);
      for (int i = 0; i < 500 && !worker.ended(); ++i) Sleep(10);
      EXPECT_FALSE(worker.abandon()) << "gave up on work that had ended";
    }
    EXPECT_EQ(42, worker.work().result);
  }
  EXPECT_EQ(0, disposals.load());
}

// No thread: the work runs on the caller's thread, and is the caller's.
TEST_F(WorkElsewhere, WorkRunsHereWhenNotStarted) {
  SetEvent(gate);
  extension::OffThread<GatedWork> worker(new GatedWork(gate));
  ASSERT_TRUE(worker.runHere());
  EXPECT_TRUE(worker.waitUntil(GetTickCount64(), [] { ADD_FAILURE() << "yielded"; }));
  EXPECT_EQ(42, worker.work().result);
  EXPECT_FALSE(worker.start()) << "ran twice";
}

struct ThreadOfWork final : extension::OffThreadWork {
  DWORD thread = 0;
  void run() noexcept override { thread = GetCurrentThreadId(); }
};

// Work handed over one after another runs on the thread the last one left
// waiting, not on a new thread each time; work from several callers at once
// all runs, each piece once.
TEST_F(WorkElsewhere, FinishedWorkerTakesTheNextWork) {
  expectedDestroyed = 0;
  std::vector<DWORD> threads;
  for (int i = 0; i < 3; ++i) {
    extension::OffThread<ThreadOfWork> worker(new ThreadOfWork);
    ASSERT_TRUE(worker.start());
    ASSERT_TRUE(worker.waitUntil(GetTickCount64() + 5000, [] {}));
    threads.push_back(worker.work().thread);
    Sleep(20);  // the worker parks
  }
  EXPECT_NE(GetCurrentThreadId(), threads[0]);
  EXPECT_EQ(threads[0], threads[1]);
  EXPECT_EQ(threads[1], threads[2]);

  std::atomic<int> ran{0};
  auto caller = [&] {
    for (int i = 0; i < 100; ++i) {
      extension::OffThread<ThreadOfWork> worker(new ThreadOfWork);
      if (!worker.start()) continue;
      if (worker.waitUntil(GetTickCount64() + 10000, [] {}) && worker.work().thread) ++ran;
    }
  };
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) callers.emplace_back(caller);
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(400, ran.load());
}

// The host unloads the library while its worker waits: the code stays until
// the worker ends, and the library goes away then.
TEST_F(WorkElsewhere, LibraryStaysLoadedUntilItsWorkerEnds) {
  expectedDestroyed = 0;
  HANDLE disposed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(disposed);
  HMODULE library = LoadLibraryA("held_work.dll");
  ASSERT_TRUE(library) << GetLastError();
  using Start = int (*)(HANDLE, HANDLE);
  auto start =
      reinterpret_cast<Start>(reinterpret_cast<void*>(GetProcAddress(library, "startAndAbandon")));
  ASSERT_TRUE(start);
  ASSERT_EQ(1, start(gate, disposed));
  ASSERT_TRUE(FreeLibrary(library));
  EXPECT_TRUE(GetModuleHandleA("held_work.dll")) << "unloaded under its running worker";
  SetEvent(gate);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(disposed, 5000));
  bool unloaded = false;
  // The worker waits a while for more work of its library before it ends.
  for (int i = 0; i < 800 && !unloaded; ++i) {
    unloaded = GetModuleHandleA("held_work.dll") == nullptr;
    if (!unloaded) Sleep(10);
  }
  EXPECT_TRUE(unloaded) << "the worker's reference was never given back";
  CloseHandle(disposed);
}

}  // namespace
