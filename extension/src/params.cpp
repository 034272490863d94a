// Reading parameters out of the call block. Parameter bytes belong to the
// host and are only read; a zero-length parameter is never dereferenced.
#include <cstdlib>
#include <cstring>

#include "extension/routines.h"

namespace extension {

namespace {
const char* paramBytes(const ProcCallBlock* block, int index) {
  return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(block->paramData[index]));
}
}  // namespace

ParamText::ParamText(const ProcCallBlock* block, int index, std::size_t extra) noexcept {
  // At least one zero byte follows the copy, so the text ends as a C string even when extra is 0.
  if (extra < 1) extra = 1;
  const std::size_t n = block->paramLength[index];
  // n + extra would wrap to a tiny allocation: with extra 4 and a 32-bit size_t, lengths above
  // 0xFFFFFFFB stop here.
  if (n > SIZE_MAX - extra) return;
  bytes_ = static_cast<char*>(std::malloc(n + extra));
  if (!bytes_) return;
  if (n) std::memcpy(bytes_, paramBytes(block, index), n);
  std::memset(bytes_ + n, 0, extra);
  length_ = n;
}

ParamText::~ParamText() { std::free(bytes_); }

ParamText::ParamText(ParamText&& other) noexcept : bytes_(other.bytes_), length_(other.length_) {
  // Left set, both destructors would free the same block.
  other.bytes_ = nullptr;
  other.length_ = 0;
}

ParamText& ParamText::operator=(ParamText&& other) noexcept {
  if (this != &other) {
    std::free(bytes_);
    bytes_ = other.bytes_;
    length_ = other.length_;
    other.bytes_ = nullptr;
    other.length_ = 0;
  }
  return *this;
}

bool copyParamInto(const ProcCallBlock* block, int index, char* buffer,
                   std::size_t capacity) noexcept {
  // Without this, capacity - 1 would wrap and let any length through.
  if (capacity == 0) return false;
  const std::size_t n = block->paramLength[index];
  // Too long is refused, not cut: capacity 256 takes 255 bytes, while 256 leaves an empty string.
  if (n > capacity - 1) {
    buffer[0] = '\0';
    return false;
  }
  if (n) std::memcpy(buffer, paramBytes(block, index), n);
  buffer[n] = '\0';
  return true;
}

// The value borrows the block's own contents; a UniqueValue around it would dispose the host's
// parameter.
HostValue getlistparameter(const ProcCallBlock* block, int index) noexcept {
  return HostValue{kTypeList, block->paramData[index]};
}

}  // namespace extension
