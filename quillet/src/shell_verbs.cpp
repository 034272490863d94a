// Handing paths to the shell's verbs; nothing the shell answers is reported.
#include "shell_verbs.h"

#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <cstring>

namespace quillet {

void runshellverb(ProcCallBlock* block, const char* verb) noexcept {
  extension::ParamText path(block, 0);
  // Without a copy of the path there is nothing to hand to the shell. A path
  // of MAX_PATH characters or more is not one the shell can take: Wine's
  // ShellExecuteA overruns its own stack with one of about 990 characters and
  // the process dies, so such a path never reaches it.
  if (path.ok() && std::strlen(path.c_str()) < MAX_PATH)
    ::ShellExecuteA(nullptr, verb, path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  extension::returnInteger(block, 1, 1);
}

void showshellabout(ProcCallBlock* block) noexcept {
  ::ShellAboutA(nullptr, "Windows", "", nullptr);
  extension::returnInteger(block, 1, 1);
}

}  // namespace quillet
