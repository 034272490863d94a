// Closes every dialog box (#32770) that a window of this process shows
// while the watchdog lives, and remembers its title: a modal box, such as
// the About box of a shell call or the one a shell verb shows when it finds
// no command, would otherwise block the test until someone closed it.
// Header-only, for test programs with or without the stand-in host.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vessory {

class DialogWatchdog {
 public:
  DialogWatchdog() : thread_([this] { watch(); }) {}
  ~DialogWatchdog() {
    stop_ = true;
    thread_.join();
  }
  DialogWatchdog(const DialogWatchdog&) = delete;
  DialogWatchdog& operator=(const DialogWatchdog&) = delete;

  // The title of each box at each WM_CLOSE posted so far, in order (a box
  // still shown at the next look is closed, and listed, again).
  std::vector<std::string> closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }

 private:
  static BOOL CALLBACK visit(HWND window, LPARAM self) {
    DWORD processId = 0;
    ::GetWindowThreadProcessId(window, &processId);
    char className[16] = {};
    ::GetClassNameA(window, className, sizeof className);
    if (processId == ::GetCurrentProcessId() && ::IsWindowVisible(window) &&
        std::string(className) == "#32770") {
      char title[256] = {};
      ::GetWindowTextA(window, title, sizeof title);
      auto* watchdog = reinterpret_cast<DialogWatchdog*>(self);
      {
        std::lock_guard<std::mutex> lock(watchdog->mutex_);
        watchdog->closed_.push_back(title);
      }
      ::PostMessageA(window, WM_CLOSE, 0, 0);
    }
    return TRUE;
  }
  void watch() {
    while (!stop_) {
      ::EnumWindows(visit, reinterpret_cast<LPARAM>(this));
      ::Sleep(50);
    }
  }

  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> closed_;
  std::thread thread_;
};

}  // namespace vessory
