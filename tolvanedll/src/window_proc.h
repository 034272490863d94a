// The host window's messages as the browser object acts on them.
#pragma once

#include <windows.h>

namespace tolvane {

// Menu commands of the host window.
constexpr WORD kCommandBack = 1006;
constexpr WORD kCommandForward = 1007;
constexpr WORD kCommandHome = 1008;
constexpr WORD kCommandSearch = 1009;

// -1 asks the host to process the message itself as well.
LRESULT handleWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;

}  // namespace tolvane
