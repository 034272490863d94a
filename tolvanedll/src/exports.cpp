// The library's exported functions (names in tolvanedll.def): each finds the
// current browser object and calls inward. Nothing here throws: every
// function called inward is noexcept, so no export has a handler (and none
// goes through the procedure libraries' export policy, whose answers are
// errorTexts: tolvanedll's exports have no call block). What each answers
// when it cannot do its work:
//
//   export                         failure answer
//   tolvaneSetup                   null when no browser object can be made
//   tolvaneNavigate, tolvaneBack,  nothing (no browser object, or the
//   tolvaneForward, tolvaneHome,   control refused: the command is dropped)
//   tolvaneStop, tolvaneRefresh
//   tolvaneIsOffline               0 (no browser object, or the control
//   tolvaneSetOffline              refused)
//   tolvaneVersion                 cannot fail
//   tolvaneWndProc                 "the host processes it too" for a window
//                                  without a browser object
#include <windows.h>

#include <new>

#include "browser_host.h"
#include "module_hold.h"
#include "window_proc.h"

namespace {

// The newest object made by tolvaneSetup; never cleared, never freed.
tolvane::BrowserHost* current = nullptr;

void runCommand(tolvane::BrowserCommand which) noexcept {
  if (current) current->command(which);
}

}  // namespace

extern "C" {

// Nothing of User32 or COM runs under the loader lock: the hooks and the
// library's hold on itself end at the last browser window's WM_NCDESTROY.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

void* WINAPI tolvaneSetup(DWORD value, HWND hostWindow, HWND statusWindow,
                          const char* startAddress) {
  // Current before the setup runs, so it is current even if the control fails.
  current = new (std::nothrow) tolvane::BrowserHost;
  if (!current) return nullptr;
  current->setup(value, hostWindow, statusWindow);
  current->navigateToUrl(startAddress);  // as given: no desktop rule here
  return current;
}

void WINAPI tolvaneNavigate(const char* address) {
  if (current) current->navigate(address);
}

void __cdecl tolvaneBack() { runCommand(tolvane::BrowserCommand::back); }
void __cdecl tolvaneForward() { runCommand(tolvane::BrowserCommand::forward); }
void __cdecl tolvaneHome() { runCommand(tolvane::BrowserCommand::home); }
void __cdecl tolvaneStop() { runCommand(tolvane::BrowserCommand::stop); }
void __cdecl tolvaneRefresh() { runCommand(tolvane::BrowserCommand::refresh); }

short WINAPI tolvaneIsOffline(short* flag) { return current ? current->readOffline(flag) : 0; }

short WINAPI tolvaneSetOffline(short flag) { return current ? current->writeOffline(flag) : 0; }

// The library's version (1.5); nothing in the library interprets it.
constexpr DWORD kVersion = 0x00010005;

DWORD __cdecl tolvaneVersion() { return kVersion; }

LRESULT WINAPI tolvaneWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Counted, so that the library's hold on itself is let go of only once
  // this call is out (module_hold.h).
  const tolvane::ModuleCall inside;
  return tolvane::handleWindowMessage(window, message, wParam, lParam);
}

}  // extern "C"

// Leftovers of the library's first template, exported under their
// decorated names; nothing uses them.
int nTolvanedll = 0;

int fnTolvanedll() { return 42; }

class CTolvanedll {
 public:
  CTolvanedll& operator=(const CTolvanedll& other);
};

CTolvanedll& CTolvanedll::operator=(const CTolvanedll&) { return *this; }
