// Routines every procedure library shares: reading parameters out of the
// call block, building results, and owner types for host handles and values
// so that every path gives back what it made. Nothing here throws.
#pragma once

#include <cstddef>
#include <string_view>

#include "extension/call_block.h"
#include "extension/host_services.h"

namespace extension {

// A private, NUL-terminated copy of text parameter i: the paramLength bytes
// followed by `extra` (at least 1) zero bytes, in the C runtime heap. C-string
// code sees the text up to its first NUL. A zero-length parameter is never
// dereferenced. On allocation failure the copy is empty and ok() is false.
class ParamText {
 public:
  ParamText(const ProcCallBlock* block, int index, std::size_t extra = 1) noexcept;
  ~ParamText();
  ParamText(const ParamText&) = delete;
  ParamText& operator=(const ParamText&) = delete;
  ParamText(ParamText&& other) noexcept;
  ParamText& operator=(ParamText&& other) noexcept;

  bool ok() const noexcept { return bytes_ != nullptr; }
  const char* c_str() const noexcept { return bytes_ ? bytes_ : ""; }
  char* data() noexcept { return bytes_; }
  std::size_t rawLength() const noexcept { return length_; }  // paramLength, NULs included

 private:
  char* bytes_ = nullptr;
  std::size_t length_ = 0;
};

// Copies text parameter i into a fixed buffer of `capacity` bytes and
// terminates it. Returns false, leaving an empty string, when the parameter
// does not fit (capacity - 1 bytes at most); never writes past the buffer.
bool copyParamInto(const ProcCallBlock* block, int index, char* buffer,
                   std::size_t capacity) noexcept;

// The same, but a parameter that does not fit is cut to capacity - 1 bytes.
void copyParamCut(const ProcCallBlock* block, int index, char* buffer,
                  std::size_t capacity) noexcept;

// List parameter i as a "list" value (the list belongs to the host).
HostValue getlistparameter(const ProcCallBlock* block, int index) noexcept;

// Appends the C string's characters (no terminator) to the handle. An empty
// string changes nothing; when the host cannot grow the handle the text is
// dropped and the handle stays as it was.
void pushstringonhandle(const HostServices* host, const char* text, ValueHandle handle) noexcept;

// The same for a byte run that may hold NULs.
void pushbytesonhandle(const HostServices* host, const void* bytes, std::size_t length,
                       ValueHandle handle) noexcept;

// Stores the handle as the S or L result, with its size from getHandleSize.
void returnhandle(ProcCallBlock* block, const HostServices* host, ValueHandle handle) noexcept;

// Stores an I result: the integer and its width in bytes.
void returnInteger(ProcCallBlock* block, std::uint32_t value, std::uint32_t width) noexcept;

// Copies the message (cut to fit) into errorText; returns false for the
// procedure to return.
HostBool reportFailure(ProcCallBlock* block, const char* message) noexcept;

// Builds a HostString from text; longer than 255 bytes is cut.
HostString makeHostString(std::string_view text) noexcept;
std::string_view hostStringView(const HostString& s) noexcept;

// Owns a host handle: disposes it on destruction unless handed over.
class UniqueHandle {
 public:
  UniqueHandle() noexcept = default;
  UniqueHandle(const HostServices* host, ValueHandle handle) noexcept
      : host_(host), handle_(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : host_(other.host_), handle_(other.handOver()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept;

  // newHandle(size); get() is 0 when the host had no memory.
  static UniqueHandle make(const HostServices* host, std::uint32_t size) noexcept {
    return UniqueHandle(host, host->newHandle(size));
  }
  ValueHandle get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != 0; }
  // Gives up ownership (the handle now belongs to whoever takes it).
  ValueHandle handOver() noexcept {
    ValueHandle h = handle_;
    handle_ = 0;
    return h;
  }
  void reset() noexcept;

 private:
  const HostServices* host_ = nullptr;
  ValueHandle handle_ = 0;
};

// lockHandle for the life of the scope, then unlockHandle.
class HandleLock {
 public:
  HandleLock(const HostServices* host, ValueHandle handle) noexcept
      : host_(host), handle_(handle), bytes_(host->lockHandle(handle)) {}
  ~HandleLock() { host_->unlockHandle(handle_); }
  HandleLock(const HandleLock&) = delete;
  HandleLock& operator=(const HandleLock&) = delete;
  char* bytes() const noexcept { return bytes_; }

 private:
  const HostServices* host_;
  ValueHandle handle_;
  char* bytes_;
};

// Owns a value received from the host (evaluateScript, getTableValue,
// getListItem, newList): disposeValue on destruction unless handed over.
class UniqueValue {
 public:
  UniqueValue(const HostServices* host, RootRef root) noexcept : host_(host), root_(root) {}
  ~UniqueValue() { reset(); }
  UniqueValue(const UniqueValue&) = delete;
  UniqueValue& operator=(const UniqueValue&) = delete;
  UniqueValue(UniqueValue&& other) noexcept;
  UniqueValue& operator=(UniqueValue&&) = delete;

  // Frees the old value, then gives the address for the host to fill.
  HostValue* put() noexcept {
    reset();
    return &value_;
  }
  const HostValue& get() const noexcept { return value_; }
  HostValue& get() noexcept { return value_; }
  HostValue handOver() noexcept {
    HostValue v = value_;
    value_ = HostValue{0, 0};
    return v;
  }
  void reset() noexcept;

 private:
  const HostServices* host_;
  RootRef root_;
  HostValue value_{0, 0};
};

}  // namespace extension
