// Bytes in use in the C runtime's heap, the heap hollin copies its
// parameters into (hollin and the tests share msvcrt.dll).
#pragma once

#include <cstddef>

namespace hollin_test {

std::size_t crtHeapBytesInUse();

}  // namespace hollin_test
