// The host window's messages as the browser object acts on them.
#pragma once

#include <windows.h>

namespace tolvane {

// Menu commands of the host window.
enum : WORD { commandBack = 1006, commandForward = 1007, commandHome = 1008, commandSearch = 1009 };

// -1 asks the host to process the message itself as well.
LRESULT handleWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;

}  // namespace tolvane
