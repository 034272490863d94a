// Work held open on a thread of its own in a COM apartment: the automation
// service's registration, the probe's object.
#pragma once

#include <windows.h>

#include <functional>
#include <thread>

#include "owners/com.h"
#include "owners/kernel.h"

namespace vessory::detail {

class ApartmentThread {
 public:
  // Joins the apartment (COINIT_*) on a new thread and runs begin there;
  // returns when begin has. The thread then waits until destruction, when
  // it runs end (also on that thread) and leaves the apartment. begin's
  // result is result(); end runs only when begin succeeded.
  ApartmentThread(DWORD apartment, std::function<HRESULT()> begin, std::function<void()> end)
      : begin_(std::move(begin)), end_(std::move(end)) {
    thread_ = std::thread([this, apartment] { run(apartment); });
    ::WaitForSingleObject(begun_.get(), INFINITE);
  }
  ~ApartmentThread() {
    ::SetEvent(stop_.get());
    thread_.join();
  }
  ApartmentThread(const ApartmentThread&) = delete;
  ApartmentThread& operator=(const ApartmentThread&) = delete;

  HRESULT result() const { return result_; }

 private:
  void run(DWORD apartmentKind) {
    const owners::ComApartment apartment(apartmentKind);
    result_ = apartment.result();
    if (SUCCEEDED(result_)) result_ = begin_();
    ::SetEvent(begun_.get());
    ::WaitForSingleObject(stop_.get(), INFINITE);
    if (SUCCEEDED(result_)) end_();
  }

  owners::UniqueKernelHandle begun_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  owners::UniqueKernelHandle stop_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::function<HRESULT()> begin_;
  std::function<void()> end_;
  HRESULT result_ = E_FAIL;
  std::thread thread_;
};

}  // namespace vessory::detail
