// The worker threads and the caller's wait of work_elsewhere.h. A thread
// that finished its work stays a while as the module's one spare, so that
// work handed over in a steady trickle (a pool's checks) costs a wake-up,
// not a thread's start (about a millisecond under Wine). Every thread holds
// its own reference on the module from its start to its last instruction.
#include "extension/work_elsewhere.h"

#include <algorithm>
#include <utility>

namespace extension {

namespace {

// How long a finished worker waits for more work before it ends.
constexpr DWORD kSpareIdleMs = 2000;

// The spare worker of this module: at most one waits for work at a time.
enum SpareState : int { kNoSpare, kParked, kClaimed };
struct Spare {
  std::atomic<int> state{kNoSpare};
  OffThreadWork* next = nullptr;  // written by the claimer before it wakes the spare
  // Auto-reset; set only by a claimer, so no wake-up is ever stale. Made
  // once and kept for the module's life.
  HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
};
Spare& spare() noexcept {
  static Spare s;
  return s;
}

// Hands the work to the parked spare, if there is one.
bool handToSpare(OffThreadWork* work) noexcept {
  Spare& s = spare();
  int expected = kParked;
  if (!s.wake || !s.state.compare_exchange_strong(expected, kClaimed)) return false;
  s.next = work;
  SetEvent(s.wake);
  return true;
}

// A finished worker becomes the spare, unless there is one already; gives
// the next work, or null when the thread is to end.
OffThreadWork* awaitNext() noexcept {
  Spare& s = spare();
  int expected = kNoSpare;
  if (!s.wake || !s.state.compare_exchange_strong(expected, kParked)) return nullptr;
  if (WaitForSingleObject(s.wake, kSpareIdleMs) != WAIT_OBJECT_0) {
    expected = kParked;
    if (s.state.compare_exchange_strong(expected, kNoSpare)) return nullptr;  // nobody came
    WaitForSingleObject(s.wake, INFINITE);  // claimed just now: the work is on its way
  }
  OffThreadWork* work = std::exchange(s.next, nullptr);
  s.state.store(kNoSpare);
  return work;
}

}  // namespace

void runOffThread(OffThreadWork* work) noexcept {
  work->run();
  int expected = OffThreadWork::kRunning;
  if (!work->stage_.compare_exchange_strong(expected, OffThreadWork::kEnded))
    work->afterCallerLeft();  // the caller gave up and reads nothing
  SetEvent(work->ended_.get());
  OffThreadWork::letGo(work);
}

namespace {

DWORD WINAPI workerMain(void* first) {
  // The reference its starter took for it.
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&workerMain), &module);
  for (auto* work = static_cast<OffThreadWork*>(first); work; work = awaitNext())
    runOffThread(work);
  // The caller may have returned and the host unloaded the library already:
  // only this reference keeps the code here, and this call does not return.
  FreeLibraryAndExitThread(module, 0);
  return 0;
}

}  // namespace

WorkerCall::~WorkerCall() {
  if (started_ && !abandoned_) abandon();
  OffThreadWork::letGo(work_);
}

bool WorkerCall::start() noexcept {
  if (!work_ || started_ || work_->stage_.load() != OffThreadWork::kRunning) return false;
  work_->ended_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!work_->ended_) return false;
  ++work_->holders_;  // the worker's
  if (handToSpare(work_)) {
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

bool WorkerCall::waitSlice(ULONGLONG deadline) noexcept {
  if (!work_) return false;
  if (!started_) return ended();
  const ULONGLONG t = GetTickCount64();
  const DWORD slice =
      static_cast<DWORD>(std::min<ULONGLONG>(t < deadline ? deadline - t : 0, kYieldSliceMs));
  return WaitForSingleObject(work_->ended_.get(), slice) == WAIT_OBJECT_0;
}

bool WorkerCall::abandon() noexcept {
  if (!work_ || !started_ || abandoned_) return false;
  int expected = OffThreadWork::kRunning;
  abandoned_ = work_->stage_.compare_exchange_strong(expected, OffThreadWork::kAbandoned);
  return abandoned_;
}

}  // namespace extension
