// One owner for every handle-like resource: a value of type T freed by
// Close, with Invalid as the empty value ("none"). Moves hand the value on;
// copies are not allowed.
//
// Invalid is a constant of T (T{} unless given), or, for a kind whose none
// no constant expression can spell (INVALID_HANDLE_VALUE), an empty class
// that converts to T: the named conventions are in kernel.h.
//
// Freeing keeps the thread's last error (GetLastError): an owner that goes
// out of scope between a failed call and the caller's look at its error
// does not change the error the caller reads.
#pragma once

#include <windows.h>

#include <cassert>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace owners {

template <class T, auto Close, auto Invalid = T{}>
class UniqueAny {
  static constexpr bool kNullIsNone =
      std::is_pointer_v<T> && std::is_same_v<std::remove_cvref_t<decltype(Invalid)>, T>;

 public:
  UniqueAny() noexcept = default;
  explicit UniqueAny(T value) noexcept : value_(value) {}
  // An empty owner, for kinds held by pointer whose none is null (return
  // nullptr from a function that answers an owner).
  UniqueAny(std::nullptr_t) noexcept requires kNullIsNone {}
  UniqueAny(UniqueAny&& other) noexcept : value_(other.handOver()) {}
  UniqueAny& operator=(UniqueAny&& other) noexcept {
    if (this != &other) reset(other.handOver());
    return *this;
  }
  UniqueAny(const UniqueAny&) = delete;
  UniqueAny& operator=(const UniqueAny&) = delete;
  ~UniqueAny() { reset(); }

  // The empty value of this kind.
  static T none() noexcept { return static_cast<T>(Invalid); }

  T get() const noexcept { return value_; }
  // Frees the value held, then lends the empty slot to an out-parameter.
  T* put() noexcept {
    reset();
    return &value_;
  }
  // Gives the value up: the caller frees it from now on.
  T handOver() noexcept { return std::exchange(value_, none()); }
  // Frees the value held (the thread's last error as it was before), then
  // holds value. Not the value held: it would be held freed.
  void reset(T value = none()) noexcept {
    assert(value == none() || value != value_);
    if (value_ != none()) {
      const DWORD lastError = ::GetLastError();
      Close(value_);
      ::SetLastError(lastError);
    }
    value_ = value;
  }
  explicit operator bool() const noexcept { return value_ != none(); }

  friend bool operator==(const UniqueAny& owner, std::nullptr_t) noexcept requires kNullIsNone {
    return !owner;
  }

 private:
  T value_ = none();
};

}  // namespace owners
