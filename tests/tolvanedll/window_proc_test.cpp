// The host window's messages through tolvaneWndProc, on the recording double.
#include <dde.h>
#include <exdisp.h>
#include <exdispid.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser_fixture.h"

using tolvane_testing::RecordingDouble;
using tolvane_testing::variantBool;
using tolvane_testing::variantI4;

namespace {

// Each test starts with an open window and an empty call record, so the calls it compares come
// from its own messages and not from the setup.
class WindowProcTest : public tolvane_testing::BrowserWindowTest {
 protected:
  void SetUp() override {
    BrowserWindowTest::SetUp();
    // A failed ASSERT in the base class only returns from that function. Without this check the
    // setup would go on with no library or double.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(openBrowser());
    RecordingDouble::clearCalls();
  }
  // MF_GRAYED | MF_DISABLED, or 0 when enabled.
  UINT menuState(UINT command) {
    return ::GetMenuState(browser.menu(), command, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED);
  }
  // The handle in decimal, the form in which the double writes it into its call texts.
  std::string window() const {
    return std::to_string(reinterpret_cast<ULONG_PTR>(browser.window()));
  }
};

TEST_F(WindowProcTest, SizeAndKeysReachTheControl) {
  EXPECT_EQ(-1, send(WM_SIZE, SIZE_RESTORED, MAKELPARAM(800, 600)));
  EXPECT_EQ(-1, send(WM_KEYDOWN, VK_BACK, 0x000E0001));
  EXPECT_EQ(-1, send(WM_SYSKEYDOWN, VK_LEFT, 0x214B0001));
  EXPECT_EQ(-1, send(WM_KEYUP, VK_BACK, 0xC00E0001)) << "key up is not handed on";
  // The double prints lParam in decimal: 0x000E0001 is 917505 and 0x214B0001 is 558563329. Time
  // and point are 0, as a window procedure's parameters carry neither. Three keys are sent but
  // only two entries are expected, because the key up must not reach the control.
  const std::vector<std::string> want = {
      "SetObjectRects(0,0,800,600;0,0,800,600)",
      "TranslateAccelerator(hwnd=" + window() +
          ",message=0x0100,wParam=8,lParam=917505,time=0,pt=0,0)",
      "TranslateAccelerator(hwnd=" + window() +
          ",message=0x0104,wParam=37,lParam=558563329,time=0,pt=0,0)",
  };
  EXPECT_EQ(want, RecordingDouble::calls());
}

TEST_F(WindowProcTest, MenuCommandsCallTheBrowser) {
  struct Case {
    WPARAM wParam;
    std::vector<std::string> want;
  };
  // The command is the low word of wParam: MAKEWPARAM(1006, 1) is 66542 and still means 1006. 1005
  // and 1010 lie just outside the four commands and must call nothing, though they return 0 as
  // well.
  const Case cases[] = {
      {1006, {"GoBack"}},
      {1007, {"GoForward"}},
      {1008, {"GoHome"}},
      {1009, {"GoSearch"}},
      {MAKEWPARAM(1006, 1), {"GoBack"}},  // an accelerator's notification is the same command
      {1010, {}},
      {1005, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wParam);
    RecordingDouble::clearCalls();
    EXPECT_EQ(0, send(WM_COMMAND, c.wParam, 0));
    EXPECT_EQ(c.want, RecordingDouble::calls());
  }
}

TEST_F(WindowProcTest, MenuGreysBackAndForwardUntilTheControlEnablesThem) {
  const UINT greyed = MF_GRAYED | MF_DISABLED;
  // No state event has been fired yet, so this shows the states a fresh host starts with.
  EXPECT_EQ(0, send(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(browser.menu()), 0));
  EXPECT_EQ(greyed, menuState(1006));
  EXPECT_EQ(greyed, menuState(1007));
  EXPECT_EQ(0u, menuState(1008)) << "only Back and Forward follow the control";

  // Only Forward is enabled, so a mix-up of the two commands would show in the checks below.
  RecordingDouble::fire(DISPID_COMMANDSTATECHANGE,
                        {variantI4(CSC_NAVIGATEFORWARD), variantBool(true)});
  send(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(browser.menu()), 0);
  EXPECT_EQ(greyed, menuState(1006));
  EXPECT_EQ(0u, menuState(1007));

  // CSC_UPDATECOMMANDS names neither button. The two events after it set both states outright, the
  // reverse of what they were, and the menu is opened again before it is read.
  RecordingDouble::fire(DISPID_COMMANDSTATECHANGE,
                        {variantI4(CSC_UPDATECOMMANDS), variantBool(false)});
  RecordingDouble::fire(DISPID_COMMANDSTATECHANGE,
                        {variantI4(CSC_NAVIGATEBACK), variantBool(true)});
  RecordingDouble::fire(DISPID_COMMANDSTATECHANGE,
                        {variantI4(CSC_NAVIGATEFORWARD), variantBool(false)});
  send(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(browser.menu()), 0);
  EXPECT_EQ(0u, menuState(1006));
  EXPECT_EQ(greyed, menuState(1007));
}

TEST_F(WindowProcTest, OtherMessagesAreLeftToTheHost) {
  // The casts give the braced list a single element type, which the loop needs.
  for (UINT message : {static_cast<UINT>(WM_PAINT), static_cast<UINT>(WM_CLOSE),
                       static_cast<UINT>(WM_USER + 7), static_cast<UINT>(WM_DDE_ACK)}) {
    SCOPED_TRACE(message);
    EXPECT_EQ(-1, send(message, 0, 0));
  }
  EXPECT_TRUE(RecordingDouble::calls().empty());
}

TEST_F(WindowProcTest, AfterDestroyEveryMessageIsLeftToTheHostAndNothingIsCalled) {
  // send() calls the library's procedure directly, so WM_DESTROY here does not destroy the real
  // window. Its handle stays valid, and the user data can still be read below.
  HWND window = browser.window();
  // WM_DESTROY itself also asks for default processing.
  EXPECT_EQ(-1, send(WM_DESTROY));
  EXPECT_EQ(0, ::GetWindowLongPtrA(window, GWLP_USERDATA));
  MSG quit;
  // Taking WM_QUIT off the queue also keeps it from ending the message loop of a later test on
  // this thread.
  EXPECT_TRUE(::PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  // Drops the calls the teardown itself made; from here on the record must stay empty.
  RecordingDouble::clearCalls();
  EXPECT_EQ(-1, send(WM_COMMAND, 1006));
  EXPECT_EQ(-1, send(WM_SIZE, 0, MAKELPARAM(10, 10)));
  EXPECT_EQ(-1, send(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(browser.menu()), 0));
  EXPECT_EQ(-1, send(WM_DESTROY));
  lib->back();
  lib->navigate("http://after.example/");
  short flag = 7;
  EXPECT_EQ(0, lib->isOffline(&flag));
  EXPECT_EQ(7, flag);
  EXPECT_EQ(0, lib->setOffline(0));
  EXPECT_TRUE(RecordingDouble::calls().empty());
  // The count is back at its value from before the window opened, although the window still
  // exists: the teardown alone released the references.
  EXPECT_EQ(referencesBefore, RecordingDouble::references());
}

}  // namespace
