/* tolvanedll.h: the functions tolvanedll.dll exports, for a host's browser
 * window code in C or C++, linked against the import library
 * libtolvanedll.dll.a (cmake --install build --component sdk --prefix DIR
 * puts this header in DIR/include and the import library in DIR/lib).
 *
 * Texts are NUL-terminated in the ANSI code page. Every function is called
 * on the thread that created the host window and runs its message loop,
 * after that thread initialised COM and OLE (OleInitialize): the library
 * never does. No function reports an error text; the failure answers are
 * given with each. docs/reference.md tells the whole interface.
 *
 * The library also exports three leftovers of its first template under
 * Microsoft C++ decorated names, which nothing uses and this header does
 * not declare: ?fnTolvanedll@@YAHXZ (a function answering 42),
 * ?nTolvanedll@@3HA (an int variable, 0) and
 * ??4CTolvanedll@@QAEAAV0@ABV0@@Z (the copy assignment of a class without
 * data). */
#ifndef TOLVANEDLL_H
#define TOLVANEDLL_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What tolvaneVersion answers (1.5). */
#define TOLVANEDLL_VERSION 0x00010005UL

/* Builds the browser object in hostWindow (the WebBrowser control fills its
 * client area; status texts go to statusWindow), makes it the current
 * object and navigates to startAddress as given. value is kept and never
 * read. Answers the object (opaque), or NULL when it cannot be made; an
 * object whose control could not be created is inert. Called once per
 * window, before any other call concerning it. */
__declspec(dllimport) void* WINAPI
    tolvaneSetup(DWORD value, HWND hostWindow, HWND statusWindow, const char* startAddress);

/* Navigates the current object to an address or path; "desktop" in any case
 * shows the desktop folder. Does nothing without a usable object. */
__declspec(dllimport) void WINAPI tolvaneNavigate(const char* address);

/* The browser's commands on the current object; nothing without one. */
__declspec(dllimport) void __cdecl tolvaneBack(void);
__declspec(dllimport) void __cdecl tolvaneForward(void);
__declspec(dllimport) void __cdecl tolvaneHome(void);
__declspec(dllimport) void __cdecl tolvaneStop(void);
__declspec(dllimport) void __cdecl tolvaneRefresh(void);

/* 1 when the offline flag was read and stored in *flag; 0 otherwise (no
 * usable object, or the control refused), *flag then untouched. */
__declspec(dllimport) short WINAPI tolvaneIsOffline(short* flag);

/* Hands flag to the browser as its offline flag (a VARIANT_BOOL): 1 when the
 * browser accepted it, 0 otherwise. */
__declspec(dllimport) short WINAPI tolvaneSetOffline(short flag);

/* TOLVANEDLL_VERSION, at any time. */
__declspec(dllimport) DWORD __cdecl tolvaneVersion(void);

/* Every message of the host window, from tolvaneSetup on. The answer -1
 * means: process the message yourself too (DefWindowProc or the host's own
 * handling); any other answer is the message's result. */
__declspec(dllimport) LRESULT WINAPI
    tolvaneWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

#ifdef __cplusplus
}
#endif

#endif /* TOLVANEDLL_H */
