// What the host's browser window sees of tolvanedll, written line by line to
// a file for whoever shows the window (the demo): the navigations the host
// asks for, the page titles the library sets on the window, the status texts
// it sends to the status bar, and the Back/Forward enable states the library
// gives the Go menu. One line per event, flushed at once:
//   navigate "ADDRESS" | back | forward | home | refresh | stop   (asked for by the host)
//   title "TEXT"            (WM_SETTEXT on the window)
//   status "TEXT"           (SB_SETTEXT on the status bar)
//   back enabled|disabled, forward enabled|disabled   (when either changes)
#pragma once

#include <windows.h>

#include <cstdio>

#include "browser_window.h"
#include "owners/unique_any.h"

namespace vessory_browser {

namespace detail {
inline void closeFile(std::FILE* file) noexcept { std::fclose(file); }
}  // namespace detail

class EventLog {
 public:
  // Opens (truncates) the file at path; false when it cannot.
  bool open(const char* path) noexcept;
  // Writes what, then text in double quotes if given, as one line; nothing
  // when no file is open.
  void line(const char* what, const char* text = nullptr) noexcept;

  // Watches browser's window and status bar from now on (they must exist),
  // until the window is destroyed. One window per process.
  void watch(BrowserWindow& browser) noexcept;
  // Logs the Back/Forward states when they differ from the last logged.
  void checkCommandStates() noexcept;

 private:
  owners::UniqueAny<std::FILE*, detail::closeFile> file_;
  HWND window_ = nullptr;
  int backForward_ = -1;  // last logged states: bit 0 back, bit 1 forward; -1 none yet
};

}  // namespace vessory_browser
