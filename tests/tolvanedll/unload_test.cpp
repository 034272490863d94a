// tolvanedll loaded, used, closed and unloaded again and again, as a host
// that loads it for one browser window at a time does; and unloaded by the
// host while its window lives. The library holds itself loaded while a
// window or hook of its own exists and lets go of itself once the last
// window is gone, with none of its code left to run. Nothing else in this
// program loads the library, so each FreeLibrary here can be its last.
#include <windows.h>
// tlhelp32.h needs windows.h first.
#include <tlhelp32.h>

#include <gtest/gtest.h>
#include <ole2.h>
#include <tolvane/tolvane_api.h>

#include <cstdio>

#include "browser_fixture.h"
#include "owners/kernel.h"

namespace {

constexpr char kLibrary[] = "tolvanedll.dll";
constexpr char kWindowClass[] = "TolvaneUnloadTestWindow";

// The library's window procedure while it is loaded; the host's window
// calls it for every message, as the host's own does.
tolvane_api::WndProcFn libraryProc = nullptr;

LRESULT CALLBACK hostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const LRESULT result = libraryProc ? libraryProc(window, message, wParam, lParam) : -1;
  return result == -1 ? ::DefWindowProcA(window, message, wParam, lParam) : result;
}

void pump() {
  MSG message;
  while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&message);
}

// Pumps until the library is unloaded, for at most limitMs; true once it is.
bool unloadedWithin(DWORD limitMs) {
  const DWORD start = ::GetTickCount();
  while (::GetModuleHandleA(kLibrary)) {
    if (::GetTickCount() - start > limitMs) return false;
    pump();
    ::Sleep(5);
  }
  return true;
}

// A window of the host's with a browser object of the freshly loaded library in it.
struct LoadedBrowser {
  HMODULE module = nullptr;
  HWND window = nullptr;

  bool open() {
    module = ::LoadLibraryA(kLibrary);
    if (!module) return false;
    tolvane_api::SetupFn setup = nullptr;
    tolvane_api::NavigateFn navigate = nullptr;
    if (!owners::lookUpExport(module, "tolvaneSetup", setup) ||
        !owners::lookUpExport(module, "tolvaneNavigate", navigate) ||
        !owners::lookUpExport(module, "tolvaneWndProc", libraryProc)) {
      return false;
    }
    window = ::CreateWindowA(kWindowClass, "", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr,
                             nullptr, ::GetModuleHandleA(nullptr), nullptr);
    if (!window) return false;
    setup(0, window, nullptr, "about:blank");
    navigate("desktop");
    ::SendMessageA(window, WM_SIZE, 0, MAKELPARAM(300, 200));
    return true;
  }
};

class UnloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tolvane_testing::ensureOle();
    ASSERT_EQ(nullptr, ::GetModuleHandleA(kLibrary)) << "the library is loaded already";
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = hostProc;
    windowClass.hInstance = ::GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kWindowClass;
    ::RegisterClassA(&windowClass);  // fails harmlessly once registered
  }
};

// What a cycle could leave behind, as Wine lets a program see it (it
// answers GetProcessHandleCount and GetGuiResources with 0): the number the
// next kernel handle gets (the lowest free one), the process's threads, and
// the busy bytes of every heap of the process.
struct Figures {
  UINT_PTR nextHandle = 0;  // a difference of two, in growthOver
  int threads = 0;
  long long heapBytes = 0;
};

int threadsOfThisProcess() {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot, &entry); more;
       more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++count;
  }
  ::CloseHandle(snapshot);
  return count;
}

long long heapBusyBytes() {
  HANDLE heaps[64];
  const DWORD count = ::GetProcessHeaps(64, heaps);
  long long bytes = 0;
  for (DWORD i = 0; i < count && i < 64; ++i) {
    if (!::HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (::HeapWalk(heaps[i], &entry)) {
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) bytes += entry.cbData;
    }
    ::HeapUnlock(heaps[i]);
  }
  return bytes;
}

Figures figuresNow() {
  Figures figures;
  const HANDLE probe = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  figures.nextHandle = reinterpret_cast<UINT_PTR>(probe);
  ::CloseHandle(probe);
  figures.threads = threadsOfThisProcess();
  figures.heapBytes = heapBusyBytes();
  return figures;
}

// Slack for the heap's own bookkeeping, per cycle.
constexpr long long kSlackBytesPerCycle = 256;

constexpr int kCycles = 50;
constexpr int kSettled = 5;  // cycles after which the platform's own caches are made
constexpr int kMeasured = kCycles - kSettled;

// What kMeasured cycles leave behind, after kSettled cycles to settle.
template <class Cycle>
Figures growthOver(Cycle cycle) {
  for (int i = 0; i < kSettled; ++i) cycle(i);
  const Figures settled = figuresNow();
  for (int i = kSettled; i < kCycles; ++i) cycle(i);
  // The library lets go of itself from a thread of its own, which unloads
  // it and then ends: the last cycle's may still be ending (not left
  // running) when the library is already gone. A thread left running is
  // still there after two seconds.
  for (int waited = 0; waited < 2000 && threadsOfThisProcess() > settled.threads; waited += 10)
    ::Sleep(10);
  const Figures end = figuresNow();
  return {end.nextHandle - settled.nextHandle, end.threads - settled.threads,
          end.heapBytes - settled.heapBytes};
}

// One browser window of the library: set up, used, destroyed.
void useOnce(LoadedBrowser& browser) {
  ASSERT_TRUE(browser.open());
  pump();
  ::DestroyWindow(browser.window);
  pump();
}

TEST_F(UnloadTest, FiftyCyclesOfLoadUseCloseAndUnloadLeaveNothingBehind) {
  // Beside the cycles, what the platform keeps: Wine keeps something of
  // every DLL load (seen under Wine 8: 8 handles and about 19 KB for each
  // load and unload of any DLL of this toolchain, measured with a plain
  // one), and each browser window leaves what the control and COM keep of
  // it and the browser object, which is never freed (measured with the
  // library kept loaded). The cycles may leave no more than both.
  const Figures plain = growthOver([](int) {
    const HMODULE module = ::LoadLibraryA("tolvane_unload_baseline.dll");
    ASSERT_NE(nullptr, module);
    ::FreeLibrary(module);
  });
  const HMODULE kept = ::LoadLibraryA(kLibrary);
  ASSERT_NE(nullptr, kept);
  const Figures used = growthOver([](int) {
    LoadedBrowser browser;
    useOnce(browser);
    ::FreeLibrary(browser.module);
  });
  ::FreeLibrary(kept);
  ASSERT_TRUE(unloadedWithin(5000));
  const Figures cycles = growthOver([](int i) {
    SCOPED_TRACE(i);
    LoadedBrowser browser;
    useOnce(browser);
    ::FreeLibrary(browser.module);
    ASSERT_TRUE(unloadedWithin(5000)) << "the library stayed loaded after its last window";
    libraryProc = nullptr;
  });
  std::printf(
      "over %d cycles: next handle +%d (a plain DLL's +%d, use's +%d), threads %+d, heap "
      "bytes +%lld (a plain DLL's +%lld, use's +%lld)\n",
      kMeasured, static_cast<int>(cycles.nextHandle), static_cast<int>(plain.nextHandle),
      static_cast<int>(used.nextHandle), cycles.threads, cycles.heapBytes, plain.heapBytes,
      used.heapBytes);
  EXPECT_LE(static_cast<int>(cycles.nextHandle),
            static_cast<int>(plain.nextHandle) + static_cast<int>(used.nextHandle))
      << "handles were left open";
  EXPECT_LE(cycles.threads, 0) << "threads were left running";
  EXPECT_LE(cycles.heapBytes - plain.heapBytes - used.heapBytes, kSlackBytesPerCycle * kMeasured)
      << "memory was left";
}

TEST_F(UnloadTest, AHostUnloadingTheLibraryWhileItsWindowLivesKeepsTheWindowWorking) {
  LoadedBrowser browser;
  ASSERT_TRUE(browser.open());
  ::FreeLibrary(browser.module);
  pump();
  ::Sleep(100);
  EXPECT_NE(nullptr, ::GetModuleHandleA(kLibrary)) << "unloaded under a live window";
  // The window's messages and its thread's hook still run the library's code.
  ::SendMessageA(browser.window, WM_SIZE, 0, MAKELPARAM(200, 100));
  ::PostMessageA(browser.window, WM_NULL, 0, 0);
  pump();
  ::DestroyWindow(browser.window);
  pump();
  EXPECT_TRUE(unloadedWithin(5000)) << "the library stayed loaded after its last window";
  libraryProc = nullptr;
}

}  // namespace
