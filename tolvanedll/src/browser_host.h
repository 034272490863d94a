// The object behind one browser window: the container site with the
// WebBrowser control, the control's navigation interface, the event
// connection, and the little state the window procedure and the shell's
// folder requests work on. Everything runs on the host window's thread.
#pragma once

#include <exdisp.h>
#include <shlobj.h>
#include <windows.h>
#include <wrl/client.h>

namespace tolvane {

class ContainerSite;
class BrowserEventSink;

// The browser commands that take no arguments.
enum class BrowserCommand { back, forward, home, search, stop, refresh };

// The field order is fixed; every pointer field is an owned reference
// (ComPtr holds exactly one pointer, so the layout is that of a raw pointer).
struct BrowserHost {
  DWORD value = 0;        // first argument of tolvaneSetup; stored, never read
  HWND window = nullptr;  // host window; its GWLP_USERDATA points here while attached
  Microsoft::WRL::ComPtr<ContainerSite> site;  // null if not allocated, and after tearDown
  // IWebBrowser2, or only an IWebBrowser in legacy mode (then used through
  // that base interface alone); null without a control, and after tearDown.
  Microsoft::WRL::ComPtr<IWebBrowser2> browser;
  DWORD eventCookie = 0;                          // cookie of Advise; 0 until events are connected
  Microsoft::WRL::ComPtr<BrowserEventSink> sink;  // null if not allocated, and after tearDown
  LONG busy = 0;            // nonzero while a folder request runs a shell command
  LONG forwardEnabled = 0;  // last CommandStateChange for forward; 0 = disabled
  LONG backEnabled = 0;     // the same for back
  LONG legacy = 0;          // nonzero when the control offered no IWebBrowser2

  // All fields 0, then the event sink with this object as its owner.
  BrowserHost() noexcept;
  ~BrowserHost();
  BrowserHost(const BrowserHost&) = delete;
  BrowserHost& operator=(const BrowserHost&) = delete;

  // Attaches to the window and builds site, control, browser and events.
  void setup(DWORD value, HWND window, HWND statusWindow) noexcept;

  // Navigate with the text (ANSI code page) as the address.
  void navigateToUrl(const char* text) noexcept;
  // Navigate2 with the list as a byte array; nothing in legacy mode.
  void navigateToIdList(LPCITEMIDLIST list) noexcept;
  // "desktop" (any case) shows the desktop folder; any other text is an address.
  void navigate(const char* text) noexcept;
  // The browser commands without arguments; their status is dropped.
  void command(BrowserCommand which) noexcept;

  // 1 and *flag set when get_Offline answers S_OK; else 0, *flag untouched.
  short readOffline(short* flag) noexcept;
  // 1 when put_Offline with the flag unchanged answers S_OK, else 0.
  short writeOffline(short flag) noexcept;

  void connectEvents() noexcept;
  void disconnectEvents() noexcept;
  // On WM_DESTROY: detach from the window, let go of everything, post quit.
  void tearDown() noexcept;
};

// The object in the window's user data, or null.
BrowserHost* attachedHost(HWND window) noexcept;

}  // namespace tolvane
