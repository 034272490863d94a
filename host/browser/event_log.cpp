// The browser window's event log: the window and its status bar are
// subclassed so that what tolvanedll sets on them is logged before it is
// handled as before.
#include "event_log.h"

#include <commctrl.h>

namespace vessory_browser {

namespace {

// The one watched window's log and the procedures the subclasses replaced.
EventLog* watching = nullptr;
WNDPROC windowProcBefore = nullptr;
WNDPROC statusProcBefore = nullptr;

LRESULT CALLBACK loggedWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (watching && message == WM_SETTEXT) {
    watching->line("title", reinterpret_cast<const char*>(lParam));
  }
  if (message == WM_NCDESTROY) watching = nullptr;
  return ::CallWindowProcA(windowProcBefore, window, message, wParam, lParam);
}

LRESULT CALLBACK loggedStatusProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (watching && message == SB_SETTEXTA) {
    watching->line("status", reinterpret_cast<const char*>(lParam));
  }
  return ::CallWindowProcA(statusProcBefore, window, message, wParam, lParam);
}

WNDPROC subclass(HWND window, WNDPROC proc) noexcept {
  return reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc)));
}

}  // namespace

bool EventLog::open(const char* path) noexcept {
  file_.reset(std::fopen(path, "w"));
  return static_cast<bool>(file_);
}

void EventLog::line(const char* what, const char* text) noexcept {
  if (!file_) return;
  if (text) {
    std::fprintf(file_.get(), "%s \"%s\"\n", what, text);
  } else {
    std::fprintf(file_.get(), "%s\n", what);
  }
  std::fflush(file_.get());
}

void EventLog::watch(BrowserWindow& browser) noexcept {
  window_ = browser.window();
  watching = this;
  windowProcBefore = subclass(browser.window(), loggedWindowProc);
  statusProcBefore = subclass(browser.statusBar(), loggedStatusProc);
}

void EventLog::checkCommandStates() noexcept {
  HMENU go = ::GetSubMenu(::GetMenu(window_), 0);
  if (!go) return;
  // The library greys the items as the menu opens.
  ::SendMessageA(window_, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(go), 0);
  const auto enabled = [go](UINT command) {
    return (::GetMenuState(go, command, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED)) == 0;
  };
  const int states =
      (enabled(BrowserWindow::kBack) ? 1 : 0) | (enabled(BrowserWindow::kForward) ? 2 : 0);
  if (states == backForward_) return;
  backForward_ = states;
  char text[64];
  std::snprintf(text, sizeof text, "back %s, forward %s", states & 1 ? "enabled" : "disabled",
                states & 2 ? "enabled" : "disabled");
  line(text);
}

}  // namespace vessory_browser
