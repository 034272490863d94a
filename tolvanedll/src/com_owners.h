// Owner types for the automation resources the library handles: BSTR,
// VARIANT and SAFEARRAY. COM interface references use ComPtr.
#pragma once

#include <oleauto.h>
#include <windows.h>
#include <wrl/client.h>

#include <memory>

namespace tolvane {

struct BstrFree {
  void operator()(BSTR b) const noexcept { ::SysFreeString(b); }
};
using UniqueBstr = std::unique_ptr<OLECHAR, BstrFree>;

struct SafeArrayFree {
  void operator()(SAFEARRAY* a) const noexcept { ::SafeArrayDestroy(a); }
};
using UniqueSafeArray = std::unique_ptr<SAFEARRAY, SafeArrayFree>;

// A VARIANT that is cleared when it goes.
class UniqueVariant {
 public:
  UniqueVariant() noexcept { ::VariantInit(&v_); }
  ~UniqueVariant() { ::VariantClear(&v_); }
  UniqueVariant(const UniqueVariant&) = delete;
  UniqueVariant& operator=(const UniqueVariant&) = delete;
  VARIANT* get() noexcept { return &v_; }

 private:
  VARIANT v_;
};

// SafeArrayAccessData / SafeArrayUnaccessData as a scope.
class SafeArrayData {
 public:
  explicit SafeArrayData(SAFEARRAY* a) noexcept : a_(a) {
    if (FAILED(::SafeArrayAccessData(a_, &data_))) data_ = nullptr;
  }
  ~SafeArrayData() {
    if (data_) ::SafeArrayUnaccessData(a_);
  }
  SafeArrayData(const SafeArrayData&) = delete;
  SafeArrayData& operator=(const SafeArrayData&) = delete;
  void* get() const noexcept { return data_; }

 private:
  SAFEARRAY* a_;
  void* data_ = nullptr;
};

// Makes owner the holder of a new object's first reference. MinGW-w64's
// ComPtr::Attach adds a reference of its own (unlike the WRL it follows),
// which would keep the object alive forever.
template <typename T>
void adoptNew(Microsoft::WRL::ComPtr<T>& owner, T* object) noexcept {
  owner.Reset();
  *owner.GetAddressOf() = object;
}

}  // namespace tolvane
