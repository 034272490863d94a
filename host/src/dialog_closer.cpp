// The dialog closer of vessory.exe and of the tests.
#include "vessory/dialog_closer.h"

#include <algorithm>
#include <cstring>

namespace vessory {

namespace {

// The title as the window holds it. GetWindowText would send WM_GETTEXT to
// the box's thread (the box is this process's) and wait for it to pump.
std::string titleOf(HWND window) {
  wchar_t wide[256] = {};
  const int n = ::InternalGetWindowText(window, wide, 256);
  if (n <= 0) return {};
  char narrow[1024] = {};
  const int bytes =
      ::WideCharToMultiByte(CP_ACP, 0, wide, n, narrow, sizeof narrow - 1, nullptr, nullptr);
  return std::string(narrow, bytes > 0 ? bytes : 0);
}

}  // namespace

DialogCloser::DialogCloser(DWORD afterMs) : afterMs_(afterMs), thread_([this] { watch(); }) {}

DialogCloser::~DialogCloser() {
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
  ::GetWindowThreadProcessId(window, &processId);
  char className[16] = {};
  ::GetClassNameA(window, className, sizeof className);
  if (processId != ::GetCurrentProcessId() || !::IsWindowVisible(window) ||
      std::strcmp(className, "#32770") != 0)
    return;
  const DWORD now = ::GetTickCount();
  auto entry = std::find_if(seen_.begin(), seen_.end(),
                            [window](const Seen& s) { return s.window == window; });
  if (entry == seen_.end()) entry = seen_.insert(seen_.end(), Seen{window, now, false});
  if (now - entry->since < afterMs_) return;
  if (!entry->closed) {
    std::string title = titleOf(window);
    std::lock_guard<std::mutex> lock(mutex_);
    closed_.push_back(std::move(title));
  }
  entry->closed = true;
  ::PostMessageA(window, WM_CLOSE, 0, 0);
}

void DialogCloser::watch() {
  while (!stop_) {
    // Boxes that are gone are forgotten (a later box may get their handle).
    std::erase_if(seen_, [](const Seen& s) { return !::IsWindow(s.window); });
    ::EnumWindows(visit, reinterpret_cast<LPARAM>(this));
    ::Sleep(50);
  }
}

}  // namespace vessory
