// The size of the library's fixed text buffers (paths, folder DDE names,
// status and title texts): at most 259 bytes and a NUL.
#pragma once

#include <cstddef>

namespace tolvane {

inline constexpr std::size_t kFixedTextBytes = 260;

}  // namespace tolvane
