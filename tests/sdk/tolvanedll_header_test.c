/* tolvanedll.h as a host's C code uses it: compiled as C, linked against the
 * import library (not loaded by name), calling every export: before any
 * setup, on a browser window of its own (on the recording double), and
 * after that window is gone. The three leftovers, which the header leaves
 * out, are declared here by their decorated names. Prints gtest's summary
 * lines, so that run-tests.cmd counts its checks; exit code 1 on a failure. */
#include <tolvanedll.h>

#include <ole2.h>
#include <stdio.h>

extern int fnTolvanedll(void) __asm__("\"?fnTolvanedll@@YAHXZ\"");
/* A variable: its import address table entry, which holds its address. */
extern int* const nTolvanedllAddress __asm__("\"__imp_?nTolvanedll@@3HA\"");
extern void* __attribute__((thiscall))
assignTolvanedll(void* self, const void* other) __asm__("\"??4CTolvanedll@@QAEAAV0@ABV0@@Z\"");

static int checks, failures;

static void check(int ok, const char* what) {
  ++checks;
  if (!ok) {
    ++failures;
    printf("[  FAILED  ] %s (0 ms)\n", what);
  }
}

static LRESULT CALLBACK hostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const LRESULT answer = tolvaneWndProc(window, message, wParam, lParam);
  return answer == -1 ? DefWindowProcA(window, message, wParam, lParam) : answer;
}

/* Runs the thread's messages until WM_QUIT or for at most ms milliseconds;
 * 1 when WM_QUIT came. */
static int pump(DWORD ms) {
  const DWORD start = GetTickCount();
  MSG msg;
  while (GetTickCount() - start < ms) {
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return 1;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    MsgWaitForMultipleObjects(0, NULL, FALSE, 20, QS_ALLINPUT);
  }
  return 0;
}

static void commands(void) {
  tolvaneBack();
  tolvaneForward();
  tolvaneHome();
  tolvaneStop();
  tolvaneRefresh();
}

int main(void) {
  short flag = 7;
  struct {
    char unused;
  } target, source;

  check(tolvaneVersion() == TOLVANEDLL_VERSION, "tolvaneVersion answers 0x00010005");
  check(fnTolvanedll() == 42, "?fnTolvanedll@@YAHXZ answers 42");
  check(*nTolvanedllAddress == 0, "?nTolvanedll@@3HA holds 0");
  check(assignTolvanedll(&target, &source) == &target,
        "the leftover assignment answers its object");

  /* Before any setup: no-ops, and the offline functions answer 0. */
  commands();
  tolvaneNavigate("desktop");
  check(tolvaneIsOffline(&flag) == 0 && flag == 7, "tolvaneIsOffline before setup: 0, untouched");
  check(tolvaneSetOffline(0) == 0, "tolvaneSetOffline before setup: 0");
  check(tolvaneWndProc(GetDesktopWindow(), WM_NULL, 0, 0) == -1,
        "tolvaneWndProc for a window without an object: -1");

  if (FAILED(OleInitialize(NULL))) {
    check(0, "OleInitialize");
    return 1;
  }
  WNDCLASSA windowClass = {0};
  windowClass.lpfnWndProc = hostWindowProc;
  windowClass.hInstance = GetModuleHandleA(NULL);
  windowClass.lpszClassName = "TolvaneHeaderTestHost";
  RegisterClassA(&windowClass);
  HWND host = CreateWindowExA(0, windowClass.lpszClassName, "host", WS_OVERLAPPEDWINDOW, 0, 0, 400,
                              300, NULL, NULL, windowClass.hInstance, NULL);
  HWND status = CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 100, 20, host, NULL,
                                windowClass.hInstance, NULL);
  check(host && status, "the host window and its status window");

  check(tolvaneSetup(0, host, status, "about:blank") != NULL, "tolvaneSetup answers an object");
  pump(100);
  check(tolvaneSetOffline(0) == 1, "tolvaneSetOffline(0) on a browser: 1");
  flag = 7;
  check(tolvaneIsOffline(&flag) == 1 && flag != 7, "tolvaneIsOffline on a browser: 1, stored");
  tolvaneNavigate("about:blank");
  commands();
  check(tolvaneWndProc(host, WM_COMMAND, 1006, 0) == 0,
        "tolvaneWndProc: the host window's Back command is handled (0)");
  check(tolvaneWndProc(host, WM_NULL, 0, 0) == -1, "tolvaneWndProc: WM_NULL is the host's (-1)");

  DestroyWindow(host);
  check(pump(5000), "the window's end posts WM_QUIT");
  check(tolvaneIsOffline(&flag) == 0, "tolvaneIsOffline after the window is gone: 0");
  commands();
  tolvaneNavigate("desktop");
  OleUninitialize();

  printf("[==========] %d checks of tolvanedll.h ran.\n", checks);
  printf("[  PASSED  ] %d tests.\n", checks - failures);
  return failures ? 1 : 0;
}
