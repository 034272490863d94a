// quillet's exported procedures. Each only unpacks the call and calls
// inward; none lets an exception out. The caller removes the arguments
// (__cdecl) and every procedure returns the full 32-bit 1.
#include "extension/routines.h"
#include "script_run.h"
#include "shell_verbs.h"
#include "shortcut.h"
#include "vessory_object.h"

extern "C" {

__declspec(dllexport) std::uint32_t
    __cdecl callscript(ProcCallBlock* block, const HostServices* host) {
  try {
    return quillet::callscript(block, host, quillet::kVessoryProgId);
  } catch (...) {
    return 1;
  }
}

__declspec(dllexport) std::uint32_t
    __cdecl shellexplore(ProcCallBlock* block, const HostServices*) {
  try {
    quillet::runshellverb(block, "explore");
  } catch (...) {
  }
  return 1;
}

__declspec(dllexport) std::uint32_t __cdecl shellprint(ProcCallBlock* block, const HostServices*) {
  try {
    quillet::runshellverb(block, "print");
  } catch (...) {
  }
  return 1;
}

__declspec(dllexport) std::uint32_t __cdecl shellabout(ProcCallBlock* block, const HostServices*) {
  try {
    quillet::showshellabout(block);
  } catch (...) {
  }
  return 1;
}

__declspec(dllexport) std::uint32_t
    __cdecl resolveshortcutverb(ProcCallBlock* block, const HostServices* host) {
  try {
    return quillet::resolveshortcutverb(block, host);
  } catch (...) {
    return 1;
  }
}

}  // extern "C"
