// The spellings by which the window functions accept one window handle:
// the low 16 bits alone, with 0xFFFF as the high word, and the full handle.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace tolvane::testing {

struct Spelling {
  const char* what;
  HWND window;
};

inline std::vector<Spelling> spellingsOf(HWND window) {
  const UINT_PTR low = reinterpret_cast<UINT_PTR>(window) & 0xFFFF;
  return {{"the low word", reinterpret_cast<HWND>(low)},
          {"0xFFFF as the high word", reinterpret_cast<HWND>(low | 0xFFFF0000u)},
          {"the full handle", window}};
}

// The window's spellings as decimal numbers for a command line.
inline std::string spellingArguments(HWND window) {
  std::string arguments;
  for (const Spelling& spelling : spellingsOf(window)) {
    arguments +=
        " " + std::to_string(static_cast<unsigned>(reinterpret_cast<UINT_PTR>(spelling.window)));
  }
  return arguments;
}

// The spellings of each window in turn.
inline std::string spellingArguments(const std::vector<HWND>& windows) {
  std::string arguments;
  for (HWND window : windows) arguments += spellingArguments(window);
  return arguments;
}

}  // namespace tolvane::testing
