// What the loader (library.cpp) needs from the host's books (host.cpp): the
// per-thread call frame and the checks at the end of a call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vessory/host.h"

namespace vessory::detail {

// One Library::call in progress on this thread. Everything a service makes
// on the thread while the frame is current is attributed to it.
struct Frame {
  std::uint64_t id = 0;
  Frame* outer = nullptr;             // a call in progress further out (nesting)
  std::vector<ValueHandle> made;      // handles attributed to the call
  std::vector<ValueHandle> locked;    // handles the call locked first (may be gone since)
  std::vector<std::string> problems;  // found by services during the call
};

// Whether the host keeps its checks on (Host::setChecks); the loader skips
// its parameter guards when not.
bool checksOn();

// Makes a frame current on this thread.
void beginFrame(Frame& frame);

// What the end-of-call checks need to know about the call.
struct FrameEnd {
  bool returnedTrue = false;
  char resultLetter = 0;  // 'S', 'L', 'I', or 0 when the procedure is not in PROCINFO
  std::uint32_t resultValue = 0;
  std::uint32_t resultLength = 0;
  std::vector<ValueHandle> listParameters;  // must still be alive afterwards
};

// Leaves the frame: frees the call-scoped copies, reports leaks, locked
// handles, guard damage and a bad result, and hands the result to the
// caller. Returns the frame's problems followed by those of the checks, and
// fills *letter with the result kind it settled on ('S', 'L', 'I' or 0).
std::vector<std::string> endFrame(Frame& frame, const FrameEnd& end, char* letter);

}  // namespace vessory::detail
