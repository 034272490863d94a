// Item ID lists for tests: items of given byte counts, filled with bytes that
// tell the items apart, and the terminator.
#pragma once

// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include <initializer_list>
#include <vector>

namespace tolvane::testing {

inline std::vector<BYTE> makeIdList(std::initializer_list<USHORT> itemSizes) {
  std::vector<BYTE> bytes;
  BYTE fill = 0x41;
  for (USHORT size : itemSizes) {
    bytes.push_back(static_cast<BYTE>(size & 0xFF));
    bytes.push_back(static_cast<BYTE>(size >> 8));
    for (USHORT i = 2; i < size; ++i) bytes.push_back(fill);
    ++fill;
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

inline LPCITEMIDLIST asIdList(const std::vector<BYTE>& bytes) {
  return reinterpret_cast<LPCITEMIDLIST>(bytes.data());
}

inline std::vector<BYTE> bytesOf(LPCITEMIDLIST list, size_t size) {
  const BYTE* p = reinterpret_cast<const BYTE*>(list);
  return std::vector<BYTE>(p, p + size);
}

}  // namespace tolvane::testing
