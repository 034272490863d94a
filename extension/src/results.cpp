// Building results: appending text to a handle, storing S, L and I results,
// failure messages, and the owner types for host handles and values.
#include <cstdint>
#include <cstring>

#include "extension/routines.h"

namespace extension {

namespace {
// Pieces lost on this thread since it started; watches compare two readings.
thread_local std::uint32_t tLostPieces = 0;
}  // namespace

void noteLostPiece() noexcept { ++tLostPieces; }

ResultWatch::ResultWatch() noexcept : start_(tLostPieces) {}

bool ResultWatch::whole() const noexcept { return tLostPieces == start_; }

bool pushbytesonhandle(const HostServices* host, const void* bytes, std::size_t length,
                       ValueHandle handle) noexcept {
  if (length == 0) return true;
  const std::uint32_t size = handle ? host->getHandleSize(handle) : 0;
  if (handle == 0 || length > UINT32_MAX - size ||
      host->setHandleSize(handle, size + static_cast<std::uint32_t>(length)) == 0) {
    noteLostPiece();
    return false;
  }
  {
    HandleLock lock(host, handle);
    if (lock.bytes()) {
      std::memcpy(lock.bytes() + size, bytes, length);
      return true;
    }
  }
  // Grown but not writable: back to the old size, so no zero bytes stand in
  // for the text.
  host->setHandleSize(handle, size);
  noteLostPiece();
  return false;
}

bool pushstringonhandle(const HostServices* host, const char* text, ValueHandle handle) noexcept {
  if (!text) return true;
  return pushbytesonhandle(host, text, std::strlen(text), handle);
}

void returnhandle(ProcCallBlock* block, const HostServices* host, ValueHandle handle) noexcept {
  block->resultValue = handle;
  block->resultLength = handle ? host->getHandleSize(handle) : 0;
}

void returnInteger(ProcCallBlock* block, std::uint32_t value, std::uint32_t width) noexcept {
  block->resultValue = value;
  block->resultLength = width;
}

HostBool reportFailure(ProcCallBlock* block, const char* message) noexcept {
  std::size_t n = std::strlen(message);
  if (n > kErrorTextCapacity - 1) n = kErrorTextCapacity - 1;
  std::memcpy(block->errorText, message, n);
  block->errorText[n] = '\0';
  return 0;
}

HostString makeHostString(std::string_view text) noexcept {
  HostString s{};
  const std::size_t n = text.size() > 255 ? 255 : text.size();
  s.length = static_cast<std::uint8_t>(n);
  if (n) std::memcpy(s.text, text.data(), n);
  return s;
}

std::string_view hostStringView(const HostString& s) noexcept {
  return std::string_view(s.text, s.length);
}

UniqueHandle& UniqueHandle::operator=(UniqueHandle&& other) noexcept {
  if (this != &other) {
    reset();
    host_ = other.host_;
    handle_ = other.handOver();
  }
  return *this;
}

void UniqueHandle::reset() noexcept {
  if (handle_ && host_) host_->disposeHandle(handle_);
  handle_ = 0;
}

UniqueValue::UniqueValue(UniqueValue&& other) noexcept
    : host_(other.host_), root_(other.root_), value_(other.handOver()) {}

void UniqueValue::reset() noexcept {
  if (value_.typeCode != 0 || value_.contents != 0) host_->disposeValue(root_, &value_);
  value_ = HostValue{0, 0};
}

}  // namespace extension
