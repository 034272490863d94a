// How the stand-in host shapes its browser window and the threads around
// it. Real hosts differ: the window's class may be registered as Unicode,
// other threads of the host may own windows that pump (a worker's, a DDE
// client's, COM's), and the host's own DDE clients may be slow to take an
// acknowledgement. The stand-in host can take each shape, so the library's
// tests run under each.
#pragma once

#include <windows.h>

#include <thread>

#include "owners/kernel.h"

namespace vessory_browser {

struct HostShape {
  bool unicodeWindow = false;  // the browser window's class registered with RegisterClassExW
  bool workerThread = false;   // a second host thread with pumping windows, DDE ones among them
  DWORD slowClientMs = 0;      // how long the host's DDE clients take over each acknowledgement

  // "unicode", "worker" and "slow" in any order, separated by commas;
  // anything else is ignored.
  static HostShape parse(const char* text) noexcept;
  // The shape named by VESSORY_HOST_SHAPE (the stand-in host's own
  // setting; none is the plain shape).
  static HostShape fromEnvironment() noexcept;
};

// How long a "slow" client takes over an acknowledgement: longer than any
// wait a server might allow itself for one.
constexpr DWORD kSlowClientMs = 700;

// A second host thread that owns windows and pumps them, as a worker
// thread does: a plain top-level window and the windows of a DDE
// management library instance. Started by the constructor, ended (its
// windows destroyed) by the destructor.
class WorkerThread {
 public:
  WorkerThread() noexcept;
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  HWND window() const noexcept { return window_; }  // null when the thread could not make it

 private:
  owners::UniqueKernelHandle ready_{::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  owners::UniqueKernelHandle stop_{::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  HWND window_ = nullptr;
  std::thread thread_;
};

}  // namespace vessory_browser
