// Replacing a loaded module's imports: how tests give a library a clock of
// their own, and how benchmarks watch which handles a library passes to the
// platform, without any seam in the library itself. Every call the module
// makes to the function goes through its import table, so the replacement
// sees them all; calls from other modules are untouched.
#pragma once

#include <windows.h>

namespace vessory {

// Points module's import of dll!function (names compared without regard to
// case for the DLL, exactly for the function) at replacement. Gives the
// address the slot held before, or nullptr when the module does not import
// the function (nothing is changed then).
void* replaceImport(HMODULE module, const char* dll, const char* function, void* replacement);

// Replaces an import for the life of the object and puts the old one back.
class ImportReplacement {
 public:
  ImportReplacement(HMODULE module, const char* dll, const char* function, void* replacement)
      : module_(module),
        dll_(dll),
        function_(function),
        previous_(replaceImport(module, dll, function, replacement)) {}
  ~ImportReplacement() {
    if (previous_) replaceImport(module_, dll_, function_, previous_);
  }
  ImportReplacement(const ImportReplacement&) = delete;
  ImportReplacement& operator=(const ImportReplacement&) = delete;

  explicit operator bool() const { return previous_ != nullptr; }
  // The function the module called before (to forward to it).
  void* previous() const { return previous_; }

 private:
  HMODULE module_;
  const char* dll_;
  const char* function_;
  void* previous_;
};

}  // namespace vessory
