// One owner for every handle-like resource: a value of type T freed by
// Close, with Invalid as the empty value. Moves hand the value on; copies
// are not allowed.
#pragma once

#include <utility>

namespace owners {

template <class T, auto Close, T Invalid = T{}>
class UniqueAny {
 public:
  UniqueAny() noexcept = default;
  explicit UniqueAny(T value) noexcept : value_(value) {}
  UniqueAny(UniqueAny&& other) noexcept : value_(other.handOver()) {}
  UniqueAny& operator=(UniqueAny&& other) noexcept {
    if (this != &other) reset(other.handOver());
    return *this;
  }
  UniqueAny(const UniqueAny&) = delete;
  UniqueAny& operator=(const UniqueAny&) = delete;
  ~UniqueAny() { reset(); }

  T get() const noexcept { return value_; }
  // Frees the value held, then lends the empty slot to an out-parameter.
  T* put() noexcept {
    reset();
    return &value_;
  }
  // Gives the value up: the caller frees it from now on.
  T handOver() noexcept { return std::exchange(value_, Invalid); }
  void reset(T value = Invalid) noexcept {
    if (value_ != Invalid) Close(value_);
    value_ = value;
  }
  explicit operator bool() const noexcept { return value_ != Invalid; }

 private:
  T value_ = Invalid;
};

}  // namespace owners
