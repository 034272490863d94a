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

// List parameter i as a "list" value (the list belongs to the host).
HostValue getlistparameter(const ProcCallBlock* block, int index) noexcept;

// Appends the C string's characters (no terminator) to the handle. An empty
// string changes nothing. When the host cannot grow the handle, or cannot
// lock it once grown, the text is dropped, the handle keeps its old size
// and bytes, the failure is counted for the calling thread (ResultWatch)
// and false is returned.
bool pushstringonhandle(const HostServices* host, const char* text, ValueHandle handle) noexcept;

// The same for a byte run that may hold NULs.
bool pushbytesonhandle(const HostServices* host, const void* bytes, std::size_t length,
                       ValueHandle handle) noexcept;

// Counts, for the calling thread, the pieces of a result the host could not
// take: appends that failed, and whatever a procedure reports with
// noteLostPiece (a value handle the host could not make or lock). A
// procedure builds its result through many routines that each append; one
// watch made at its start tells at its end whether every piece arrived, so
// a result that is not whole is never handed over as if it were.
class ResultWatch {
 public:
  ResultWatch() noexcept;
  ResultWatch(const ResultWatch&) = delete;
  ResultWatch& operator=(const ResultWatch&) = delete;
  bool whole() const noexcept;  // no piece was lost on this thread since the watch began

 private:
  std::uint32_t start_;
};
void noteLostPiece() noexcept;

// The errorText of a procedure whose result the host could not give or take
// whole (newHandle, newList, setHandleSize or lockHandle failed).
constexpr char kReturnBufferFailure[] = "Error allocating return buffer";
// The errorText of a procedure that found no database root (getCurrentRoot
// answered 0): it runs nothing, as every value service needs the root.
constexpr char kNoRootFailure[] = "Error getting the database root";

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

// Whether a service handed a value back through its out parameter. What
// newList, getListItem, getTableValue and coerceValue answer tells nothing
// (a host may leave anything there); a host that fails, out of memory,
// leaves no type, or a type that owns a handle with contents 0.
constexpr bool handedBack(const HostValue& v) noexcept {
  const bool ownsHandle =
      v.typeCode == kTypeText || v.typeCode == kTypeData || v.typeCode == kTypeList;
  return v.typeCode != 0 && !(ownsHandle && v.contents == 0);
}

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

// lockHandle for the life of the scope, then unlockHandle. When the host
// could not lock the handle, bytes() is null and nothing is unlocked.
class HandleLock {
 public:
  HandleLock(const HostServices* host, ValueHandle handle) noexcept
      : host_(host), handle_(handle), bytes_(host->lockHandle(handle)) {}
  ~HandleLock() {
    if (bytes_) host_->unlockHandle(handle_);
  }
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
