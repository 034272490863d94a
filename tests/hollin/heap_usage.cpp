// Reading the C runtime heap's bytes in use by walking its blocks.
#include "heap_usage.h"

#include <malloc.h>

namespace hollin_test {

std::size_t crtHeapBytesInUse() {
  std::size_t used = 0;
  _HEAPINFO info{};
  while (_heapwalk(&info) == _HEAPOK) {
    if (info._useflag == _USEDENTRY) used += info._size;
  }
  return used;
}

}  // namespace hollin_test
