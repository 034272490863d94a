// UTF-16 to the ANSI code page into the library's fixed 260-byte buffers.
#pragma once

#include <windows.h>

#include "fixed_text.h"

namespace tolvane {

// A text buffer of the size the status and title texts are limited to.
struct AnsiText {
  char text[kFixedTextBytes];
};

// Converts wide (NUL-terminated) with CP_ACP; a longer text is cut so that
// at most 259 bytes and a NUL remain. A double-byte character that would be
// split at the cut is dropped whole.
AnsiText toAnsiText(const wchar_t* wide) noexcept;

}  // namespace tolvane
