// Which platform a test program runs on. The suite runs under Wine, and the
// test bundle (cmake --install build --component tests) on Windows too: a
// case whose expectation is Wine's own answer, where Windows documents
// another, starts with VESSORY_WINE_SPECIFIC() and is skipped elsewhere.
#pragma once

#include <windows.h>

namespace vessory::testing {

// Wine's ntdll exports wine_get_version; Windows' has no such export.
inline bool onWine() noexcept {
  const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

// The key under which a test writes classes (file types, verbs, COM
// servers) for the current user: HKCU\Software\Classes on Windows, which
// needs no administrator; HKEY_CLASSES_ROOT under Wine, which ignores the
// user's classes (Wine 8) and keeps each test run in a prefix of its own.
// Opened once and kept open for the program's life.
inline HKEY userClassesRoot() noexcept {
  static const HKEY root = [] {
    HKEY key = nullptr;
    if (onWine() || ::RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Classes", 0, nullptr, 0,
                                      KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
      return HKEY_CLASSES_ROOT;
    }
    return key;
  }();
  return root;
}

}  // namespace vessory::testing

// Skips the rest of a gtest case unless it runs under Wine.
#define VESSORY_WINE_SPECIFIC()                  \
  do {                                           \
    if (!::vessory::testing::onWine()) {         \
      GTEST_SKIP() << "skipped (Wine-specific)"; \
    }                                            \
  } while (0)
