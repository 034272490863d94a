// The host's browser window: the tolvanedll exports it calls, its menu and
// status bar, and the message loop that hands every message to the library.
#include "browser_window.h"

#include <commctrl.h>

#include <new>

namespace vessory_browser {

using owners::lookUpExport;

namespace {

constexpr char kWindowClass[] = "VessoryBrowserWindow";
constexpr wchar_t kWindowClassW[] = L"VessoryBrowserWindow";

TolvaneLibrary loadLibrary() noexcept {
  TolvaneLibrary lib;
  lib.module = ::LoadLibraryA("tolvanedll.dll");
  if (!lib.module) return lib;
  // The chain stops at the first missing export, leaving later pointers null.
  const bool all = lookUpExport(lib.module, "tolvaneSetup", lib.setup) &&
                   lookUpExport(lib.module, "tolvaneNavigate", lib.navigate) &&
                   lookUpExport(lib.module, "tolvaneBack", lib.back) &&
                   lookUpExport(lib.module, "tolvaneForward", lib.forward) &&
                   lookUpExport(lib.module, "tolvaneHome", lib.home) &&
                   lookUpExport(lib.module, "tolvaneStop", lib.stop) &&
                   lookUpExport(lib.module, "tolvaneRefresh", lib.refresh) &&
                   lookUpExport(lib.module, "tolvaneIsOffline", lib.isOffline) &&
                   lookUpExport(lib.module, "tolvaneSetOffline", lib.setOffline) &&
                   lookUpExport(lib.module, "tolvaneVersion", lib.version) &&
                   lookUpExport(lib.module, "tolvaneWndProc", lib.wndProc);
  // A null module marks the whole table as unusable, which get() turns into a null pointer, so
  // callers need not test single functions.
  if (!all) lib.module = nullptr;
  return lib;
}

// Go must stay the first item of the bar: EventLog::checkCommandStates finds it by position 0.
// Once appended, it is destroyed along with the bar.
HMENU makeMenu() noexcept {
  HMENU bar = ::CreateMenu();
  HMENU go = ::CreatePopupMenu();
  ::AppendMenuA(go, MF_STRING, BrowserWindow::kBack, "&Back");
  ::AppendMenuA(go, MF_STRING, BrowserWindow::kForward, "&Forward");
  ::AppendMenuA(go, MF_STRING, BrowserWindow::kHome, "&Home");
  ::AppendMenuA(go, MF_STRING, BrowserWindow::kSearch, "&Search");
  ::AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(go), "&Go");
  return bar;
}

constexpr int kStatusBarId = 1;

// The timer of run()'s closeAfterMs, a timer of the window: a modal loop
// (a shell error box) dispatches its WM_TIMER to the window too, where a
// thread timer's would be dropped.
constexpr UINT_PTR kCloseTimer = 1;

}  // namespace

// Every message goes to the library first; -1 asks for default processing.
// Before tolvaneSetup the library has nothing attached and answers -1.
LRESULT CALLBACK BrowserWindow::windowProc(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
  const TolvaneLibrary* lib = TolvaneLibrary::get();
  const LRESULT result = lib ? lib->wndProc(window, message, wParam, lParam) : -1;
  if (message == WM_SIZE) {
    // The status bar places itself along the bottom edge.
    if (HWND status = ::GetDlgItem(window, kStatusBarId)) ::SendMessageA(status, WM_SIZE, 0, 0);
  }
  if (message == WM_TIMER && wParam == kCloseTimer) {
    ::KillTimer(window, kCloseTimer);
    ::PostMessageA(window, WM_CLOSE, 0, 0);
    return 0;
  }
  if (result != -1) return result;
  return ::IsWindowUnicode(window) ? ::DefWindowProcW(window, message, wParam, lParam)
                                   : ::DefWindowProcA(window, message, wParam, lParam);
}

namespace {

// Registers the window class in either form (WNDCLASSEXA or WNDCLASSEXW).
template <class WindowClass, class Char>
bool registerClassAs(ATOM(WINAPI* registerFn)(const WindowClass*), WNDPROC proc,
                     const Char* name) noexcept {
  WindowClass wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = ::GetModuleHandleA(nullptr);
  wc.hCursor = ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = name;
  return registerFn(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// The window class, Unicode or not as the shape says; a process keeps the
// form its first window registered.
bool registerClass(WNDPROC proc, bool unicode) noexcept {
  return unicode ? registerClassAs(::RegisterClassExW, proc, kWindowClassW)
                 : registerClassAs(::RegisterClassExA, proc, kWindowClass);
}

}  // namespace

const TolvaneLibrary* TolvaneLibrary::get() noexcept {
  // The static is initialised once, even with several threads calling. A failed load is remembered
  // as well and not tried again.
  static const TolvaneLibrary lib = loadLibrary();
  return lib.module ? &lib : nullptr;
}

BrowserWindow::~BrowserWindow() {
  if (window_) close();
}

bool BrowserWindow::open(const char* startAddress, bool show) noexcept {
  return open(startAddress, show, HostShape::fromEnvironment());
}

bool BrowserWindow::open(const char* startAddress, bool show, const HostShape& shape) noexcept {
  const TolvaneLibrary* lib = TolvaneLibrary::get();
  if (!lib || !registerClass(windowProc, shape.unicodeWindow)) return false;
  shape_ = shape;
  if (shape.workerThread && !worker_) worker_.reset(new (std::nothrow) WorkerThread);
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES};
  ::InitCommonControlsEx(&controls);
  menu_ = makeMenu();
  window_ = shape.unicodeWindow
                ? ::CreateWindowExW(0, kWindowClassW, L"Vessory Browser", WS_OVERLAPPEDWINDOW,
                                    CW_USEDEFAULT, CW_USEDEFAULT, 800, 600, nullptr, menu_,
                                    ::GetModuleHandleW(nullptr), nullptr)
                : ::CreateWindowExA(0, kWindowClass, "Vessory Browser", WS_OVERLAPPEDWINDOW,
                                    CW_USEDEFAULT, CW_USEDEFAULT, 800, 600, nullptr, menu_,
                                    ::GetModuleHandleA(nullptr), nullptr);
  if (!window_) {
    ::DestroyMenu(menu_);
    menu_ = nullptr;
    return false;
  }
  status_ = ::CreateWindowExA(0, STATUSCLASSNAMEA, "", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, window_,
                              reinterpret_cast<HMENU>(kStatusBarId), ::GetModuleHandleA(nullptr),
                              nullptr);
  object_ = lib->setup(0, window_, status_, startAddress);
  if (show) {
    ::ShowWindow(window_, SW_SHOW);
    ::UpdateWindow(window_);
  }
  return true;
}

void* BrowserWindow::setupAgain(const char* startAddress) noexcept {
  const TolvaneLibrary* lib = TolvaneLibrary::get();
  if (!lib || !window_) return nullptr;
  // The new object replaces the pointer that browserObject() returns; the earlier one is no longer
  // kept here.
  object_ = lib->setup(0, window_, status_, startAddress);
  return object_;
}

bool BrowserWindow::close() noexcept {
  if (!window_) return false;
  ::DestroyWindow(window_);  // the menu and the status bar go with it
  window_ = status_ = nullptr;
  menu_ = nullptr;
  worker_.reset();
  bool quit = false;
  MSG message;
  while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      quit = true;
      continue;
    }
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
  }
  return quit;
}

int BrowserWindow::run(UINT closeAfterMs) noexcept {
  if (closeAfterMs) ::SetTimer(window_, kCloseTimer, closeAfterMs, nullptr);
  MSG message;
  while (::GetMessageA(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
  }
  window_ = status_ = nullptr;
  menu_ = nullptr;
  worker_.reset();
  return static_cast<int>(message.wParam);
}

void BrowserWindow::pump() noexcept {
  MSG message;
  while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    // Peeking has removed the quit message, so it is posted again for an outer loop. The break is
    // needed: another peek would fetch the same message and this loop would never end.
    if (message.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(message.wParam));  // for whoever waits on it
      break;
    }
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
  }
}

}  // namespace vessory_browser
