// Closes the dialogs of this process, such as the About box of shellabout,
// which is modal and returns only when closed: a thread finds every visible
// dialog window of the process and posts WM_CLOSE to it, until the closer
// goes.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

namespace quillet_test {

class DialogCloser {
 public:
  DialogCloser()
      : thread_([this] {
          while (!done_) {
            ::EnumWindows(&DialogCloser::closeOwnDialog, 0);
            ::Sleep(20);
          }
        }) {}
  ~DialogCloser() {
    done_ = true;
    thread_.join();
  }
  DialogCloser(const DialogCloser&) = delete;
  DialogCloser& operator=(const DialogCloser&) = delete;
  int closed() const { return closed_; }  // WM_CLOSE posted so far, by every closer

 private:
  static BOOL CALLBACK closeOwnDialog(HWND window, LPARAM) {
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    char name[16] = {};
    ::GetClassNameA(window, name, sizeof name);
    if (process == ::GetCurrentProcessId() && std::string(name) == "#32770" &&
        ::IsWindowVisible(window)) {
      ::PostMessageA(window, WM_CLOSE, 0, 0);
      ++closed_;
    }
    return TRUE;
  }
  static inline std::atomic<int> closed_{0};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace quillet_test
