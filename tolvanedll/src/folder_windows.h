// The browser windows that answer folder DDE requests, and window handles as
// those requests are checked against them. A window handle has more than one
// spelling (the low 16 bits alone, with 0xFFFF as the high word, and the
// full handle), all of them accepted by the window functions, so handles
// taken from a message are compared only once normalised.
//
// Each thread with such a window has a message hook that sees every message
// taken from its queue: WM_DDE_INITIATE must be sent, never posted, and the
// hook turns a posted one into WM_NULL before it reaches the window. It
// also notes each message with data taken from the queue, and hands a DDE
// message with data posted to the thread itself to a browser window of the
// thread, which drops it and frees what it carries.
#pragma once

#include <windows.h>

namespace tolvane {

// The full handle of the window that `spelling` names, or null when it names
// no window.
HWND normalisedWindow(HWND spelling) noexcept;

// Registers a browser window (called on its own thread) and hooks its
// thread's queue; the library holds itself loaded from then on. A window
// registered twice counts once.
void guardFolderWindow(HWND window) noexcept;
// Forgets the window (at its WM_NCDESTROY, on its own thread); the
// thread's hook goes with its last window, and the library's hold on
// itself (module_hold.h) with the last window of all.
void unguardFolderWindow(HWND window) noexcept;
// True when `window` (a full handle) is a registered browser window.
bool isFolderWindow(HWND window) noexcept;
// Called with a DDE message with data (execute, acknowledgement, data, poke,
// advise) that the registered `window` (a full handle) is handling: true
// when the message was taken from the window's queue (it was posted), so
// its lParam is the window's to free with FreeDDElParam, as the receiver of
// a posted DDE message does. False for any other message, and for each
// one after the first call.
bool takeQueuedMessage(HWND window, UINT message, LPARAM lParam) noexcept;
// Whether the receiver of a posted execute gets a copy of the command block
// that only it could free. Windows documents none: the server hands the
// block back in its acknowledgement and the client frees it (WM_DDE_EXECUTE,
// WM_DDE_ACK). Wine's user32 copies the data of every posted DDE message,
// also within one process, pairs an execute's copy with the client's block,
// gives the client its own block back with the acknowledgement and never
// frees the copy (seen under Wine 8), so under Wine the window frees it. In
// the test build (TOLVANE_TEST_SWITCHES) test_switches::windowsExecuteRules
// makes the window follow Windows' rule under Wine too; no other build has
// that switch.
bool platformLeavesExecuteCopies() noexcept;
#ifdef TOLVANE_TEST_SWITCHES
namespace test_switches {
extern bool windowsExecuteRules;
}  // namespace test_switches
#endif
// True when the thread of the registered `window` has its queue hook, so a
// posted initiate cannot reach the window.
bool isQueueGuarded(HWND window) noexcept;

}  // namespace tolvane
