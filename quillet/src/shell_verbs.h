// The shell procedures: a verb on a path, and the system About box.
#pragma once

#include "extension/routines.h"

namespace quillet {

// ShellExecuteA(verb) on parameter 0 (cut at its first NUL); a path of
// MAX_PATH characters or more is not handed to the shell. Whatever the shell
// answers, the result is the integer 1 of width 1.
void runshellverb(ProcCallBlock* block, const char* verb) noexcept;

// The modal system About box; returns when it is closed. Result 1, width 1.
void showshellabout(ProcCallBlock* block) noexcept;

}  // namespace quillet
