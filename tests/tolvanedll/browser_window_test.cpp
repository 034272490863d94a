// The stand-in host's browser window itself, on the recording double: its
// message loop and the close timer of run().
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "browser_fixture.h"

namespace {

class BrowserWindowRunTest : public tolvane_testing::BrowserWindowTest {};

constexpr char kBoxTitle[] = "Modal box of the test";
std::atomic<bool> boxShown{false};

// Shows a modal box from inside run()'s loop, as the shell does with an
// error box; its own loop runs until the window's end posts the quit.
void CALLBACK showModalBox(HWND window, UINT, UINT_PTR timer, DWORD) {
  ::KillTimer(window, timer);
  boxShown = true;
  ::MessageBoxA(nullptr, "waiting for the close timer", kBoxTitle, MB_OK);
}

TEST_F(BrowserWindowRunTest, TheCloseTimerFiresInsideAModalLoop) {
  ASSERT_TRUE(openBrowser());
  // Should the timer be lost, the box is closed after a long while so that
  // the test ends (and fails) instead of hanging.
  std::atomic<bool> done{false};
  std::atomic<bool> rescued{false};
  std::thread rescue([&] {
    for (int waited = 0; !done && waited < 30000; waited += 50) ::Sleep(50);
    if (done) return;
    if (HWND box = ::FindWindowA("#32770", kBoxTitle)) {
      rescued = true;
      ::PostMessageA(box, WM_COMMAND, IDOK, 0);
    }
  });
  // A timer of another window, so that it cannot be taken for the window's own.
  ::SetTimer(browser.statusBar(), 77, 10, showModalBox);
  const int code = browser.run(300);
  done = true;
  rescue.join();
  EXPECT_TRUE(boxShown);
  EXPECT_FALSE(rescued) << "the window did not close while the box was up";
  EXPECT_EQ(0, code);
  EXPECT_EQ(nullptr, browser.window());
  EXPECT_EQ(nullptr, ::FindWindowA("#32770", kBoxTitle));
}

}  // namespace
