// Closes the dialog boxes (#32770) this process shows, so that nothing waits
// for a box nobody sees: quillet's shellabout shows the modal About box, and
// the shell shows one when a verb finds no command. vessory.exe closes a box
// after its --dialog-timeout; tests close every box at once.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vessory {

class DialogCloser {
 public:
  // Starts watching this process's visible dialog boxes: one shown for
  // afterMs or longer is posted WM_CLOSE, again at each look while it stays.
  // Watching ends with the object.
  //
  // The watching thread never sends a message: a box belongs to another
  // thread, which may have stopped pumping (a box that just ended, the
  // thread now waiting for this object's end), and a send to it would wait
  // for ever.
  explicit DialogCloser(DWORD afterMs = 0);
  ~DialogCloser();
  DialogCloser(const DialogCloser&) = delete;
  DialogCloser& operator=(const DialogCloser&) = delete;

  // The title of each box closed so far, in the order first closed, once.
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

  const DWORD afterMs_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Seen> seen_;           // touched only by the watching thread
  std::vector<std::string> closed_;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace vessory
