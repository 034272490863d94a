// The live folder DDE conversations of this process's browser windows: the
// client windows each window acknowledged, until either side terminates,
// the client window is gone or the browser window is destroyed. An execute
// is carried out only for a live one. Every handle passed here is a full
// handle (normalisedWindow), so one window is one client whatever spelling
// a message gave it.
#pragma once

#include <windows.h>

#include <cstddef>

namespace tolvane {

// Records the conversation; true when it is live afterwards (also when it
// already was). A client window has one conversation: false while it has a
// live one with another server, or when there is no memory for the entry.
bool beginConversation(HWND server, HWND client) noexcept;
// True while the server acknowledged the client, neither terminated and
// both windows exist.
bool isLiveConversation(HWND server, HWND client) noexcept;
// Ends the conversation; true when there was a live one.
bool endConversation(HWND server, HWND client) noexcept;
// Ends every conversation of the server window.
void endConversations(HWND server) noexcept;
// The entries held, those of windows that are gone freed first.
size_t conversationCount() noexcept;

}  // namespace tolvane
