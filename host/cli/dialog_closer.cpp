// The dialog closer of vessory.exe.
#include "dialog_closer.h"

#include <cstring>

namespace vessory_cli {

// Polls the process's top-level windows from its own thread, with a 50 ms pause between passes,
// and posts WM_CLOSE to visible dialog boxes once the time-out has passed since they were first
// seen. thread_ is declared last, so the state it uses exists before it starts.
DialogCloser::DialogCloser(DWORD timeoutMs) : timeoutMs_(timeoutMs), thread_([this] { watch(); }) {}

DialogCloser::~DialogCloser() {
  // Must come before the join, which would otherwise wait for ever; the loop ends after its
  // current pass and sleep.
  stop_ = true;
  thread_.join();
}

std::vector<std::string> DialogCloser::closed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

BOOL CALLBACK DialogCloser::visit(HWND window, LPARAM self) {
  reinterpret_cast<DialogCloser*>(self)->look(window);
  return TRUE;
}

void DialogCloser::look(HWND window) {
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  char className[16] = {};
  GetClassNameA(window, className, sizeof className);
  if (processId != GetCurrentProcessId() || !IsWindowVisible(window) ||
      std::strcmp(className, "#32770") != 0)
    return;
  const DWORD now = GetTickCount();
  Seen* entry = nullptr;
  for (Seen& s : seen_)
    if (s.window == window) entry = &s;
  if (!entry) {
    seen_.push_back(Seen{window, now, false});
    entry = &seen_.back();
  }
  // Unsigned subtraction survives the tick count's wrap: since 0xFFFFFF00 and now 0x1288 give
  // 5000.
  if (now - entry->since < timeoutMs_) return;
  // A box that outlives one WM_CLOSE is asked again, but reported once.
  if (!entry->closed) {
    char title[256] = {};
    GetWindowTextA(window, title, sizeof title);
    std::lock_guard<std::mutex> lock(mutex_);
    closed_.push_back(title);
  }
  entry->closed = true;
  PostMessageA(window, WM_CLOSE, 0, 0);
}

void DialogCloser::watch() {
  while (!stop_) {
    EnumWindows(visit, reinterpret_cast<LPARAM>(this));
    Sleep(50);
  }
}

}  // namespace vessory_cli
