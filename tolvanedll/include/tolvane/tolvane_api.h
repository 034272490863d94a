// The functions tolvanedll.dll exports, as the host's browser window code
// sees them: types for GetProcAddress. Texts are NUL-terminated in the ANSI
// code page. Everything is called on the thread that created the window
// and initialised COM and OLE.
#pragma once

#include <windows.h>

namespace tolvane_api {

// Builds the browser object in hostWindow, makes it current and navigates
// to startAddress as given. The result is opaque; null when out of memory.
using SetupFn = void*(WINAPI*)(DWORD value, HWND hostWindow, HWND statusWindow,
                               const char* startAddress);
// An address, a path, or "desktop" in any case.
using NavigateFn = void(WINAPI*)(const char* address);
// Back, Forward, Home, Stop, Refresh: __cdecl, no arguments.
using CommandFn = void(__cdecl*)();
// 1 and *flag set when read; 0 and *flag untouched otherwise.
using IsOfflineFn = short(WINAPI*)(short* flag);
// 1 when the browser accepted the flag.
using SetOfflineFn = short(WINAPI*)(short flag);
using VersionFn = DWORD(__cdecl*)();
// Every message of the host window; -1 means "process it yourself too".
using WndProcFn = LRESULT(WINAPI*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

constexpr DWORD version = 0x00010005;

}  // namespace tolvane_api
