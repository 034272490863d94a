// The call block, typed values and type codes through which the host and a
// procedure library talk. The layout is the host's binary interface: every
// offset below is checked at compile time and must never change.
#pragma once

#include <cstddef>
#include <cstdint>

static_assert(sizeof(void*) == 4, "the extension interface is 32-bit only");

// Four ASCII characters packed into 32 bits, the first in the most
// significant byte, so "TEXT" is 0x54455854 ("TXET" in memory).
using TypeCode = std::uint32_t;

constexpr TypeCode makeTypeCode(const char (&c)[5]) {
  return (TypeCode(std::uint8_t(c[0])) << 24) | (TypeCode(std::uint8_t(c[1])) << 16) |
         (TypeCode(std::uint8_t(c[2])) << 8) | TypeCode(std::uint8_t(c[3]));
}

constexpr TypeCode kTypeText = makeTypeCode("TEXT");  // handle of characters, no terminator
constexpr TypeCode kTypeLong = makeTypeCode("long");  // the 32-bit integer itself
constexpr TypeCode kTypeList = makeTypeCode("list");  // list (or record) handle
constexpr TypeCode kTypeData = makeTypeCode("data");  // handle: 4-byte binary tag, then bytes

static_assert(kTypeText == 0x54455854u && kTypeLong == 0x6c6f6e67u);
static_assert(kTypeList == 0x6c697374u && kTypeData == 0x64617461u);

// A relocatable block of bytes owned by the host; a list is one as well.
using ValueHandle = std::uint32_t;

// Opaque reference to the host database root (from getCurrentRoot).
using RootRef = std::uint32_t;

// The host's Boolean: only the low byte of a result is meaningful.
using HostBool = unsigned char;

// The host's 8-byte typed value.
struct HostValue {
  TypeCode typeCode;       // one of the kType* codes
  std::uint32_t contents;  // the integer for "long", else a ValueHandle
};
static_assert(sizeof(HostValue) == 8);

// A length-prefixed string: one length byte, then up to 255 characters, no
// terminator required. A buffer that receives one from the host is 256 bytes.
struct HostString {
  std::uint8_t length;
  char text[255];
};
static_assert(sizeof(HostString) == 256);

constexpr int kParamSlots = 16;
constexpr int kErrorTextCapacity = 256;  // bytes of errorText, terminator included

// Filled by the host for one call; lives only for that call.
struct ProcCallBlock {
  std::uint32_t reserved;                  // the host's; never touched
  std::uint32_t paramData[kParamSlots];    // S: address of the bytes; L: list handle
  std::uint32_t paramLength[kParamSlots];  // S: byte count (no terminator)
  std::uint32_t resultValue;               // S/L: handle passed to the host; I: the integer
  std::uint32_t resultLength;              // S/L: getHandleSize of it; I: width in bytes
  char errorText[kErrorTextCapacity];      // NUL-terminated message of a failed call
};

static_assert(offsetof(ProcCallBlock, reserved) == 0);
static_assert(offsetof(ProcCallBlock, paramData) == 4);
static_assert(offsetof(ProcCallBlock, paramData) + 4 * 15 == 64);
static_assert(offsetof(ProcCallBlock, paramLength) == 68);
static_assert(offsetof(ProcCallBlock, paramLength) + 4 * 15 == 128);
static_assert(offsetof(ProcCallBlock, resultValue) == 132);
static_assert(offsetof(ProcCallBlock, resultLength) == 136);
static_assert(offsetof(ProcCallBlock, errorText) == 140);
