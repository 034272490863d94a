// The worker thread and the caller's wait of work_elsewhere.h.
#include "extension/work_elsewhere.h"

#include <algorithm>

namespace extension {

DWORD WINAPI runOffThread(void* parameter) {
  auto* work = static_cast<OffThreadWork*>(parameter);
  work->run();
  int expected = OffThreadWork::kRunning;
  if (!work->stage_.compare_exchange_strong(expected, OffThreadWork::kEnded))
    work->afterCallerLeft();  // the caller gave up and reads nothing
  SetEvent(work->ended_.get());
  // The caller may have returned and the host unloaded the library already:
  // only this reference keeps the code here, and this call does not return.
  const HMODULE module = work->module_;
  OffThreadWork::letGo(work);
  FreeLibraryAndExitThread(module, 0);
  return 0;
}

WorkerCall::~WorkerCall() {
  if (started_ && !abandoned_) abandon();
  OffThreadWork::letGo(work_);
}

bool WorkerCall::start() noexcept {
  if (!work_ || started_ || work_->stage_.load() != OffThreadWork::kRunning) return false;
  work_->ended_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!work_->ended_) return false;
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&runOffThread), &module))
    return false;
  work_->module_ = module;
  ++work_->holders_;  // the worker's
  const owners::UniqueKernelHandle thread(
      CreateThread(nullptr, 0, runOffThread, work_, 0, nullptr));
  if (!thread) {
    --work_->holders_;
    work_->module_ = nullptr;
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
