// tolvaneWndProc's work: the host window's messages as the browser object
// acts on them (sizing, keys, menu commands, menu greying, folder DDE).
#include "window_proc.h"

#include <dde.h>

#include "browser_host.h"
#include "container_site.h"
#include "folder_dde.h"

namespace tolvane {

namespace {

constexpr LRESULT kHostProcessesToo = -1;

// Any nonzero `enabled` counts as on. The conditional binds more loosely than the bitwise or, so
// zero sets both the disabled and the grayed flag.
void enableMenuCommand(HMENU menu, UINT command, LONG enabled) noexcept {
  ::EnableMenuItem(menu, command, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_DISABLED | MF_GRAYED));
}

void runMenuCommand(BrowserHost& host, WORD command) noexcept {
  switch (command) {
    case kCommandBack:
      host.command(BrowserCommand::back);
      break;
    case kCommandForward:
      host.command(BrowserCommand::forward);
      break;
    case kCommandHome:
      host.command(BrowserCommand::home);
      break;
    case kCommandSearch:
      host.command(BrowserCommand::search);
      break;
    default:
      break;
  }
}

}  // namespace

LRESULT handleWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  // The window's last message, long after its object let go of it: the
  // queue hook and the library's hold on itself end here, outside DllMain.
  if (message == WM_NCDESTROY) {
    releaseFolderWindow(window);
    return kHostProcessesToo;
  }
  BrowserHost* const host = attachedHost(window);
  if (!host) return kHostProcessesToo;
  switch (message) {
    case WM_DESTROY:
      endFolderConversations(*host);
      host->tearDown();
      return kHostProcessesToo;
    case WM_SIZE:
      if (host->site) host->site->setControlRect(0, 0, LOWORD(lParam), HIWORD(lParam));
      return kHostProcessesToo;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (host->site) {
        MSG key{host->window, message, wParam, lParam, 0, {0, 0}};
        host->site->translateKey(&key);
      }
      return kHostProcessesToo;
    case WM_COMMAND:
      runMenuCommand(*host, LOWORD(wParam));
      return 0;
    case WM_INITMENUPOPUP: {
      const HMENU menu = reinterpret_cast<HMENU>(wParam);
      enableMenuCommand(menu, kCommandBack, host->backEnabled);
      enableMenuCommand(menu, kCommandForward, host->forwardEnabled);
      return 0;
    }
    case WM_DDE_INITIATE:
      return onDdeInitiate(*host, wParam, lParam);
    case WM_DDE_TERMINATE:
      return onDdeTerminate(*host, wParam, lParam);
    case WM_DDE_EXECUTE:
      return onDdeExecute(*host, wParam, lParam);
    case WM_DDE_ACK:
    case WM_DDE_DATA:
    case WM_DDE_POKE:
    case WM_DDE_ADVISE:
      return onDdeUnserved(*host, message, lParam) ? 0 : kHostProcessesToo;
    default:
      return kHostProcessesToo;
  }
}

}  // namespace tolvane
