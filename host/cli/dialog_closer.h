// Closes a dialog box that a procedure leaves open longer than a time-out,
// so that a call from the command line never waits for a box nobody sees
// (quillet's shellabout shows the modal About box).
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vessory_cli {

class DialogCloser {
 public:
  // Starts watching this process's visible dialog boxes (#32770): one shown
  // for timeoutMs or longer is sent WM_CLOSE. Watching ends with the object.
  explicit DialogCloser(DWORD timeoutMs);
  ~DialogCloser();
  DialogCloser(const DialogCloser&) = delete;
  DialogCloser& operator=(const DialogCloser&) = delete;

  // The titles of the boxes closed so far, in order, each once.
  std::vector<std::string> closed();

 private:
  struct Seen {
    HWND window;
    DWORD since;  // GetTickCount when first seen
    bool closed;
  };
  static BOOL CALLBACK visit(HWND window, LPARAM self);
  void look(HWND window);
  void watch();

  const DWORD timeoutMs_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Seen> seen_;           // touched only by the watching thread
  std::vector<std::string> closed_;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace vessory_cli
