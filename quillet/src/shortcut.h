// Reading the stored target path of a shell link (shortcut) file.
#pragma once

#include <windows.h>

#include "extension/routines.h"

namespace quillet {

constexpr int kShortcutBufferSize = MAX_PATH;  // characters, terminator included

// Fills `target` (kShortcutBufferSize characters, always terminated) with
// the path the shortcut stores, as stored: no search, no user interface.
// When the link object answers the LinkInfo's base path alone, the
// LinkInfo's common path suffix is joined to it (shortcut_target.h).
// The file is read once and checked (shortcut_file.h) before the shell's
// link object loads those bytes. False, with target empty, when the file
// cannot be read or is not a well-formed shortcut, the shortcut's path does
// not fit in MAX_PATH wide characters, there is no file path, or the target
// (the joined one too) is longer than the buffer holds (259 characters).
bool getshortcuttarget(const char* shortcutPath, char* target) noexcept;

// The procedure: parameter 0 is the shortcut's path, the S result its
// target or the empty text. Returns 1; 0 with errorText only when the host
// cannot give a result handle.
std::uint32_t resolveshortcutverb(ProcCallBlock* block, const HostServices* host) noexcept;

}  // namespace quillet
