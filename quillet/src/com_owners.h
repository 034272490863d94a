// Owner types for the COM resources quillet touches: BSTR, VARIANT,
// SAFEARRAY and the per-call COM initialisation. Interface references use
// Microsoft::WRL::ComPtr. Every accessor that hands out an address for an
// out-parameter frees the old value first, so out-parameters never leak.
#pragma once

#include <objbase.h>
#include <oleauto.h>
#include <wrl/client.h>

namespace quillet {

using Microsoft::WRL::ComPtr;

class UniqueBstr {
 public:
  UniqueBstr() noexcept = default;
  explicit UniqueBstr(BSTR b) noexcept : b_(b) {}
  ~UniqueBstr() { reset(); }
  UniqueBstr(const UniqueBstr&) = delete;
  UniqueBstr& operator=(const UniqueBstr&) = delete;
  UniqueBstr(UniqueBstr&& o) noexcept : b_(o.handOver()) {}
  UniqueBstr& operator=(UniqueBstr&& o) noexcept {
    if (this != &o) reset(o.handOver());
    return *this;
  }

  BSTR get() const noexcept { return b_; }
  BSTR* put() noexcept {
    reset();
    return &b_;
  }
  void reset(BSTR b = nullptr) noexcept {
    if (b_) ::SysFreeString(b_);
    b_ = b;
  }
  BSTR handOver() noexcept {
    BSTR b = b_;
    b_ = nullptr;
    return b;
  }

 private:
  BSTR b_ = nullptr;
};

class UniqueVariant {
 public:
  UniqueVariant() noexcept { ::VariantInit(&v_); }
  ~UniqueVariant() { ::VariantClear(&v_); }
  UniqueVariant(const UniqueVariant&) = delete;
  UniqueVariant& operator=(const UniqueVariant&) = delete;

  const VARIANT& get() const noexcept { return v_; }
  VARIANT* put() noexcept {
    ::VariantClear(&v_);
    return &v_;
  }

 private:
  VARIANT v_;
};

class UniqueSafeArray {
 public:
  UniqueSafeArray() noexcept = default;
  explicit UniqueSafeArray(SAFEARRAY* a) noexcept : a_(a) {}
  ~UniqueSafeArray() { reset(); }
  UniqueSafeArray(const UniqueSafeArray&) = delete;
  UniqueSafeArray& operator=(const UniqueSafeArray&) = delete;
  UniqueSafeArray(UniqueSafeArray&& o) noexcept : a_(o.a_) { o.a_ = nullptr; }
  UniqueSafeArray& operator=(UniqueSafeArray&& o) noexcept {
    if (this != &o) {
      reset();
      a_ = o.a_;
      o.a_ = nullptr;
    }
    return *this;
  }

  SAFEARRAY* get() const noexcept { return a_; }
  void reset() noexcept {
    if (a_) ::SafeArrayDestroy(a_);
    a_ = nullptr;
  }

 private:
  SAFEARRAY* a_ = nullptr;
};

// CoInitialize (single-threaded apartment) for the life of the scope,
// undone once if it succeeded; "already initialised" (S_FALSE) counts as
// success and is undone as well, which keeps the thread's count balanced.
class ComApartment {
 public:
  ComApartment() noexcept : hr_(::CoInitialize(nullptr)) {}
  ~ComApartment() {
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  HRESULT result() const noexcept { return hr_; }

 private:
  HRESULT hr_;
};

}  // namespace quillet
