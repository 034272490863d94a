// Owners of COM and automation resources: interface references, BSTR,
// VARIANT, SAFEARRAY with its access lock, and the thread's COM or OLE
// initialisation. Every accessor that hands out an address for an
// out-parameter frees the old value first, so out-parameters never leak.
#pragma once

#include <objbase.h>
#include <ole2.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <utility>

#include "owners/unique_any.h"

namespace owners {

// Interface references. Its out-parameter accessor is the address-of
// operator (or ReleaseAndGetAddressOf), which releases the old reference.
using Microsoft::WRL::ComPtr;

// Makes owner the holder of a new object's first reference. MinGW-w64's
// ComPtr::Attach adds a reference of its own (unlike the WRL it follows),
// which would keep the object alive forever.
template <typename T>
void adoptNew(ComPtr<T>& owner, T* object) noexcept {
  owner.Reset();
  *owner.GetAddressOf() = object;
}

using UniqueBstr = UniqueAny<BSTR, ::SysFreeString>;
using UniqueSafeArray = UniqueAny<SAFEARRAY*, ::SafeArrayDestroy>;

// A VARIANT that is cleared when it goes.
class UniqueVariant {
 public:
  UniqueVariant() noexcept { ::VariantInit(&v_); }
  ~UniqueVariant() { ::VariantClear(&v_); }
  UniqueVariant(const UniqueVariant&) = delete;
  UniqueVariant& operator=(const UniqueVariant&) = delete;

  const VARIANT& get() const noexcept { return v_; }
  // Clears the value held, then lends the VARIANT to an out-parameter.
  VARIANT* put() noexcept {
    ::VariantClear(&v_);
    return &v_;
  }
  // The VARIANT itself, still owned here, for calls that read it or
  // change it in place.
  VARIANT* address() noexcept { return &v_; }

 private:
  VARIANT v_;
};

// SafeArrayAccessData / SafeArrayUnaccessData as a scope: gives back only
// the access it got.
class SafeArrayAccess {
 public:
  explicit SafeArrayAccess(SAFEARRAY* array) noexcept : array_(array) {
    if (!array_ || FAILED(::SafeArrayAccessData(array_, &data_))) data_ = nullptr;
  }
  ~SafeArrayAccess() {
    if (data_) ::SafeArrayUnaccessData(array_);
  }
  SafeArrayAccess(const SafeArrayAccess&) = delete;
  SafeArrayAccess& operator=(const SafeArrayAccess&) = delete;

  // The array's data, or nullptr when access was refused.
  void* get() const noexcept { return data_; }

 private:
  SAFEARRAY* array_;
  void* data_ = nullptr;
};

// A thread initialisation for the life of the scope, undone once (Undo) if
// it succeeded; "already initialised" (S_FALSE) counts as success and is
// undone as well, which keeps the thread's count balanced.
template <auto Undo>
class InitScope {
 public:
  explicit InitScope(HRESULT hr) noexcept : hr_(hr) {}
  ~InitScope() {
    if (SUCCEEDED(hr_)) Undo();
  }
  InitScope(const InitScope&) = delete;
  InitScope& operator=(const InitScope&) = delete;
  HRESULT result() const noexcept { return hr_; }

 private:
  HRESULT hr_;
};

// CoInitializeEx: a single-threaded apartment unless told otherwise.
class ComApartment : public InitScope<::CoUninitialize> {
 public:
  explicit ComApartment(DWORD model = COINIT_APARTMENTTHREADED) noexcept
      : InitScope(::CoInitializeEx(nullptr, model)) {}
};

// OleInitialize.
class OleApartment : public InitScope<::OleUninitialize> {
 public:
  OleApartment() noexcept : InitScope(::OleInitialize(nullptr)) {}
};

}  // namespace owners
