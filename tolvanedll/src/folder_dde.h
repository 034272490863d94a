// The shell's folder requests over DDE, for clients of the browser window's own
// thread: the three DDE messages the browser window passes on, and the rest
// it drops. Each returns the window procedure's result (0).
#pragma once

#include <windows.h>

namespace tolvane {

struct BrowserHost;

LRESULT onDdeInitiate(BrowserHost& host, WPARAM wParam, LPARAM lParam) noexcept;
LRESULT onDdeTerminate(BrowserHost& host, WPARAM wParam, LPARAM lParam) noexcept;
LRESULT onDdeExecute(BrowserHost& host, WPARAM wParam, LPARAM lParam) noexcept;
// An acknowledgement, data, poke or advise request for the window: true
// when it came through the window's queue and was dropped, its copies
// freed; false when the host is to process it (its lParam untouched).
bool onDdeUnserved(BrowserHost& host, UINT message, LPARAM lParam) noexcept;
// At setup, on the window's thread: the window answers folder requests.
void beginFolderRequests(BrowserHost& host) noexcept;
// On the window's WM_DESTROY: its conversations end with it.
void endFolderConversations(BrowserHost& host) noexcept;
// On the window's WM_NCDESTROY, its last message: the window answers
// nothing more, and its thread's hook goes with the thread's last window.
void releaseFolderWindow(HWND window) noexcept;

}  // namespace tolvane
