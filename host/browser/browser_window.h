// The host's browser window, as a stand-in for the Vessory host's own: a
// top-level window with a Back/Forward/Home/Search menu and a status bar,
// whose every message goes to tolvanedll's window procedure. The program
// vessorybrowser.exe shows one; tests host one in their own process.
#pragma once

#include <tolvane/tolvane_api.h>
#include <windows.h>

#include <memory>

#include "host_shape.h"
#include "owners/kernel.h"

namespace vessory_browser {

// tolvanedll.dll, loaded by name, with its exports looked up by name.
struct TolvaneLibrary {
  HMODULE module = nullptr;
  tolvane_api::SetupFn setup = nullptr;
  tolvane_api::NavigateFn navigate = nullptr;
  tolvane_api::CommandFn back = nullptr, forward = nullptr, home = nullptr, stop = nullptr,
                         refresh = nullptr;
  tolvane_api::IsOfflineFn isOffline = nullptr;
  tolvane_api::SetOfflineFn setOffline = nullptr;
  tolvane_api::VersionFn version = nullptr;
  tolvane_api::WndProcFn wndProc = nullptr;

  // Loads the library once per process; null when it or an export is missing.
  static const TolvaneLibrary* get() noexcept;
};

class BrowserWindow {
 public:
  // Menu command numbers the library carries out.
  static constexpr UINT kBack = 1006, kForward = 1007, kHome = 1008, kSearch = 1009;

  BrowserWindow() = default;
  ~BrowserWindow();  // destroys a window still open
  BrowserWindow(const BrowserWindow&) = delete;
  BrowserWindow& operator=(const BrowserWindow&) = delete;

  // Creates the window (hidden unless show), its status bar and menu, then
  // tolvaneSetup with the start address; in the host's shape (by default
  // the one VESSORY_HOST_SHAPE names), whose worker thread lives as long as
  // the window. COM and OLE must be initialised on this thread. False if
  // the library or a window is missing.
  bool open(const char* startAddress, bool show = false) noexcept;
  bool open(const char* startAddress, bool show, const HostShape& shape) noexcept;
  // tolvaneSetup once more for the same window (a second browser object).
  void* setupAgain(const char* startAddress) noexcept;
  // DestroyWindow, then the thread's pending messages; true if a quit
  // message was among them.
  bool close() noexcept;
  // Runs the message loop until the quit message; its exit code. With
  // closeAfterMs, the window is asked to close (WM_CLOSE) after that time.
  int run(UINT closeAfterMs = 0) noexcept;
  // Handles the messages already queued, without waiting.
  void pump() noexcept;

  HWND window() const noexcept { return window_; }
  const HostShape& shape() const noexcept { return shape_; }
  HWND statusBar() const noexcept { return status_; }
  HMENU menu() const noexcept { return menu_; }
  void* browserObject() const noexcept { return object_; }  // from tolvaneSetup

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  HWND window_ = nullptr;
  HWND status_ = nullptr;
  HMENU menu_ = nullptr;
  void* object_ = nullptr;
  HostShape shape_;
  std::unique_ptr<WorkerThread> worker_;  // with shape_.workerThread, while the window is open
};

}  // namespace vessory_browser
