// The guard bytes the host puts around everything it lends a procedure (byte
// handles, text parameters, the call block) and the fill of freed storage:
// one set of constants, so every check looks for the same pattern.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vessory::detail {

constexpr std::uint32_t kGuardBytes = 16;  // on each side of a guarded buffer
constexpr std::uint8_t kGuardFill = 0xFD;
constexpr std::uint8_t kPoisonFill = 0xDD;  // freed storage of a checking host

// Whether the n bytes at p still hold the guard fill.
inline bool guardIntact(const std::uint8_t* p, std::size_t n = kGuardBytes) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != kGuardFill) return false;
  return true;
}

}  // namespace vessory::detail
