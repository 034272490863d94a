// The call record of the recording WebBrowser double, shared by its objects
// and read by the tests through the DLL's exported functions.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <string>
#include <vector>

namespace recording_browser {

struct Call {
  int object;        // 1 for the first object created since the last reset, ...
  std::string text;  // "Method(arguments)"
};

struct Record {
  std::vector<Call> calls;
  std::vector<std::string> withheld;  // interfaces QueryInterface denies to new objects
  std::vector<std::pair<std::string, HRESULT>> answers;  // scripted results by method
  int objectsMade = 0;
  LONG references = 0;    // outstanding on every live object of the double
  LONG heldByDouble = 0;  // references the double holds on the container's objects
};

Record& record() noexcept;

// Appends a call of the object, formatted like printf.
void logCall(int object, const char* format, ...) noexcept;

// The scripted answer of a method, or fallback.
HRESULT answerFor(const char* method, HRESULT fallback) noexcept;

bool isWithheld(const char* interfaceName) noexcept;

}  // namespace recording_browser
