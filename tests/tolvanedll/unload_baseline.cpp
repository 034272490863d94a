// A plain DLL built as tolvanedll is (the C and C++ runtimes linked in
// statically), which does nothing: what loading and unloading such a DLL
// leaves in the process is the platform's, measured beside tolvanedll's.
#include <windows.h>

#include <string>

extern "C" __declspec(dllexport) int baselineValue() {
  static const std::string text("baseline");
  return static_cast<int>(text.size());
}
