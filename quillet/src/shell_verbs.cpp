// Handing paths to the shell's verbs; nothing the shell answers is reported.
#include "shell_verbs.h"

#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

namespace quillet {

void runshellverb(ProcCallBlock* block, const char* verb) noexcept {
  extension::ParamText path(block, 0);
  // Without a copy of the path there is nothing to hand to the shell.
  if (path.ok()) ::ShellExecuteA(nullptr, verb, path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  extension::returnInteger(block, 1, 1);
}

void showshellabout(ProcCallBlock* block) noexcept {
  ::ShellAboutA(nullptr, "Windows", "", nullptr);
  extension::returnInteger(block, 1, 1);
}

}  // namespace quillet
