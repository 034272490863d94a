// A counting spy on COM's task allocator (the shell's allocator is that
// allocator): it remembers every block allocated while it is registered
// and forgets it when it is freed, so a test can see what was left behind
// by comparing the counts before and after.
#pragma once

#include <objbase.h>

#include <map>
#include <mutex>

namespace tolvane::testing {

class MallocSpy final : public IMallocSpy {
 public:
  // Blocks allocated since register() that are not freed yet.
  size_t live() {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_.size();
  }
  // The same, of blocks of one requested size only.
  size_t liveOfSize(SIZE_T size) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& block : blocks_) n += block.second == size ? 1 : 0;
    return n;
  }
  // The one spy of the process, registered on first use and never revoked:
  // COM keeps calling a revoked spy while blocks it saw are alive, so it
  // must outlive them all.
  static MallocSpy* instance() {
    static MallocSpy* const spy = [] {
      auto* made = new MallocSpy;
      return SUCCEEDED(::CoRegisterMallocSpy(made)) ? made : nullptr;
    }();
    return spy;
  }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IMallocSpy) {
      *out = static_cast<IMallocSpy*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The spy lives as long as the test program; COM's references do not own it.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  // COM calls Pre and Post of one allocation back to back under its own lock.
  STDMETHODIMP_(SIZE_T) PreAlloc(SIZE_T request) override {
    pending_ = request;
    return request;
  }
  STDMETHODIMP_(void*) PostAlloc(void* actual) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (actual) blocks_[actual] = pending_;
    return actual;
  }
  STDMETHODIMP_(void*) PreFree(void* request, BOOL) override {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.erase(request);
    return request;
  }
  STDMETHODIMP_(void) PostFree(BOOL) override {}
  STDMETHODIMP_(SIZE_T) PreRealloc(void* request, SIZE_T size, void** newRequest, BOOL) override {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.erase(request);
    *newRequest = request;
    pending_ = size;
    return size;
  }
  STDMETHODIMP_(void*) PostRealloc(void* actual, BOOL) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (actual) blocks_[actual] = pending_;
    return actual;
  }
  STDMETHODIMP_(void*) PreGetSize(void* request, BOOL) override { return request; }
  STDMETHODIMP_(SIZE_T) PostGetSize(SIZE_T actual, BOOL) override { return actual; }
  STDMETHODIMP_(void*) PreDidAlloc(void* request, BOOL) override { return request; }
  STDMETHODIMP_(int) PostDidAlloc(void*, BOOL, int actual) override { return actual; }
  STDMETHODIMP_(void) PreHeapMinimize() override {}
  STDMETHODIMP_(void) PostHeapMinimize() override {}

 private:
  std::mutex mutex_;
  std::map<void*, SIZE_T> blocks_;  // live block -> requested size
  SIZE_T pending_ = 0;
};

}  // namespace tolvane::testing
