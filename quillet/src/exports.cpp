// quillet's exported procedures. Each only unpacks the call and calls
// inward, under the export policy of extension/export_policy.h. The caller
// removes the arguments (__cdecl) and a procedure that succeeds returns the
// full 32-bit 1.
//
// What each procedure answers when something escapes its body: every body
// is noexcept (the policy checks it when it compiles), so nothing can (the
// policy's answers, "Error allocating working memory" for std::bad_alloc and
// "Unexpected internal error" for any other exception, are never given);
// the bodies turn their own failures into these answers:
//
//   procedure            failure answer
//   callscript           false with an errorText when the host has no
//                        database root, gives no result handle, does not give
//                        or cannot lock an argument, or cannot take the
//                        whole text; script and COM errors are the result
//                        text ending in "COM ERROR!"
//   shellexplore         true, the integer 1 (a path the shell cannot take,
//   shellprint           MAX_PATH characters or more, is not handed to it)
//   shellabout           true, the integer 1
//   resolveshortcutverb  false, "Error allocating return buffer" when the
//                        host gives no result handle or cannot take the
//                        path; an unresolved shortcut is the empty text
#include "extension/export_policy.h"
#include "script_run.h"
#include "shell_verbs.h"
#include "shortcut.h"
#include "vessory_object.h"

namespace {

std::uint32_t callscriptBody(ProcCallBlock* block, const HostServices* host) noexcept {
  return quillet::callscript(block, host, quillet::kVessoryProgId);
}

std::uint32_t exploreBody(ProcCallBlock* block, const HostServices*) noexcept {
  quillet::runshellverb(block, "explore");
  return 1;
}

std::uint32_t printBody(ProcCallBlock* block, const HostServices*) noexcept {
  quillet::runshellverb(block, "print");
  return 1;
}

std::uint32_t aboutBody(ProcCallBlock* block, const HostServices*) noexcept {
  quillet::showshellabout(block);
  return 1;
}

}  // namespace

#define QUILLET_EXPORT(name, body)                                                 \
  extern "C" __declspec(dllexport)                                                 \
      std::uint32_t __cdecl name(ProcCallBlock* block, const HostServices* host) { \
    return extension::answerProcedure<body>(block, host);                          \
  }

QUILLET_EXPORT(callscript, callscriptBody)
QUILLET_EXPORT(shellexplore, exploreBody)
QUILLET_EXPORT(shellprint, printBody)
QUILLET_EXPORT(shellabout, aboutBody)
QUILLET_EXPORT(resolveshortcutverb, quillet::resolveshortcutverb)
