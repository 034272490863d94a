// The live folder DDE conversations of this process's browser windows: the
// client windows each window acknowledged, until either side terminates or
// the window is destroyed. An execute is carried out only for a live one.
#pragma once

#include <windows.h>

namespace tolvane {

// Records the conversation; false when the table is full (no conversation).
bool beginConversation(HWND server, HWND client) noexcept;
// True while the server acknowledged the client and neither terminated.
bool isLiveConversation(HWND server, HWND client) noexcept;
void endConversation(HWND server, HWND client) noexcept;
// Ends every conversation of the server window.
void endConversations(HWND server) noexcept;

}  // namespace tolvane
