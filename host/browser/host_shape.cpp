// The stand-in host's shapes and its worker thread.
#include "host_shape.h"

#include <dde.h>
#include <ddeml.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vessory_browser {

HostShape HostShape::parse(const char* text) noexcept {
  HostShape shape;
  if (!text) return shape;
  const std::string all(text);
  for (size_t start = 0; start <= all.size();) {
    const size_t end = std::min(all.find(',', start), all.size());
    const std::string word = all.substr(start, end - start);
    if (word == "unicode") shape.unicodeWindow = true;
    if (word == "worker") shape.workerThread = true;
    if (word == "slow") shape.slowClientMs = kSlowClientMs;
    start = end + 1;
  }
  return shape;
}

HostShape HostShape::fromEnvironment() noexcept { return parse(std::getenv("VESSORY_HOST_SHAPE")); }

namespace {

constexpr char kWorkerClass[] = "VessoryHostWorker";

LRESULT CALLBACK workerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DDE_ACK) {
    // Whatever answers an initiate naming this window: its atoms are ours.
    ::GlobalDeleteAtom(LOWORD(lParam));
    ::GlobalDeleteAtom(HIWORD(lParam));
    return 0;
  }
  return ::DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

WorkerThread::WorkerThread() noexcept {
  try {
    thread_ = std::thread([this] {
      WNDCLASSA windowClass{};
      windowClass.lpfnWndProc = workerProc;
      windowClass.hInstance = ::GetModuleHandleA(nullptr);
      windowClass.lpszClassName = kWorkerClass;
      ::RegisterClassA(&windowClass);  // fails harmlessly once registered
      const HWND window = ::CreateWindowA(kWorkerClass, "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                                          nullptr, windowClass.hInstance, nullptr);
      // A DDE management library instance keeps windows of its own on the thread.
      DWORD instance = 0;
      ::DdeInitializeA(&instance, nullptr, APPCMD_CLIENTONLY, 0);
      window_ = window;
      ::SetEvent(ready_.get());
      const HANDLE stop = stop_.get();
      while (::MsgWaitForMultipleObjects(1, &stop, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
        MSG message;
        while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&message);
      }
      if (instance) ::DdeUninitialize(instance);
      if (window) ::DestroyWindow(window);
    });
  } catch (...) {
    return;  // no thread: the shape is the plain one
  }
  ::WaitForSingleObject(ready_.get(), 10000);
}

WorkerThread::~WorkerThread() {
  if (!thread_.joinable()) return;
  ::SetEvent(stop_.get());
  thread_.join();
}

}  // namespace vessory_browser
