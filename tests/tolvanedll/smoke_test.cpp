// Smoke tests on Wine's own WebBrowser control ("Shell.Explorer") in the
// project's main prefix: it has no HTML engine here, so navigation fails
// asynchronously; what matters is that setup, the offline flag, navigation,
// the commands and teardown neither crash, hang nor leave a window behind.
#include <browser_window.h>
#include <gtest/gtest.h>
#include <ole2.h>

#include "browser_fixture.h"
#include "browser_host.h"

namespace {

BOOL CALLBACK countWindow(HWND, LPARAM counter) {
  ++*reinterpret_cast<int*>(counter);
  return TRUE;
}

// Top-level windows of this thread (the control's own ones included).
int threadWindows() {
  int count = 0;
  ::EnumThreadWindows(::GetCurrentThreadId(), countWindow, reinterpret_cast<LPARAM>(&count));
  return count;
}

// A dialog box of this process would be an installer or error prompt
// waiting for a user: none may appear.
bool dialogShown() {
  HWND dialog = nullptr;
  while ((dialog = ::FindWindowExA(nullptr, dialog, "#32770", nullptr)) != nullptr) {
    DWORD process = 0;
    ::GetWindowThreadProcessId(dialog, &process);
    if (process == ::GetCurrentProcessId() && ::IsWindowVisible(dialog)) return true;
  }
  return false;
}

class WineControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tolvane_testing::ensureOle();
    lib = vessory_browser::TolvaneLibrary::get();
    ASSERT_NE(nullptr, lib);
    windowsBefore = threadWindows();
  }
  void TearDown() override {
    EXPECT_FALSE(dialogShown());
    if (browser.window()) browser.close();
  }
  tolvane::BrowserHost& host() {
    return *static_cast<tolvane::BrowserHost*>(browser.browserObject());
  }

  vessory_browser::BrowserWindow browser;
  const vessory_browser::TolvaneLibrary* lib = nullptr;
  int windowsBefore = 0;
};

TEST_F(WineControlTest, SetsUpWithTheFullBrowserInterfaceAndEvents) {
  ASSERT_TRUE(browser.open("about:blank"));
  browser.pump();
  EXPECT_NE(nullptr, host().site.Get());
  EXPECT_NE(nullptr, host().browser.Get());
  EXPECT_EQ(0, host().legacy);
  EXPECT_NE(0u, host().eventCookie);
  EXPECT_FALSE(dialogShown());
}

TEST_F(WineControlTest, OfflineFlagRoundTrips) {
  ASSERT_TRUE(browser.open("about:blank"));
  tolvane_testing::expectOfflineRoundTrip(*lib);
}

TEST_F(WineControlTest, NavigationCommandsAndMessagesRunToTheEnd) {
  ASSERT_TRUE(browser.open("http://start.example/"));
  const char* addresses[] = {"c:\\", "desktop",     "DESKTOP",
                             "",     "about:blank", "http://example.invalid/"};
  for (const char* address : addresses) {
    SCOPED_TRACE(address);
    lib->navigate(address);
    browser.pump();
  }
  lib->back();
  lib->forward();
  lib->home();
  lib->stop();
  lib->refresh();
  browser.pump();
  HWND window = browser.window();
  ::SendMessageA(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(640, 480));
  ::SendMessageA(window, WM_KEYDOWN, VK_TAB, 0x000F0001);
  ::SendMessageA(window, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(browser.menu()), 0);
  ::SendMessageA(window, WM_COMMAND, 1009, 0);
  browser.pump();
  EXPECT_FALSE(dialogShown());
}

TEST_F(WineControlTest, ClosingTheWindowEndsTheLoopAndLeavesNoWindow) {
  ASSERT_TRUE(browser.open("c:\\", true));
  browser.pump();
  lib->navigate("desktop");
  browser.pump();
  EXPECT_TRUE(browser.close());
  EXPECT_EQ(windowsBefore, threadWindows()) << "a window outlived the browser window";
  EXPECT_EQ(nullptr, host().browser.Get());
  short flag = 7;
  EXPECT_EQ(0, lib->isOffline(&flag));
  EXPECT_EQ(7, flag);
}

TEST_F(WineControlTest, TheStandInProgramClosesOnRequest) {
  // The same window as its own program: the demo runs it so.
  char self[MAX_PATH];
  ::GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string exe(self);
  exe = exe.substr(0, exe.find_last_of('\\') + 1) + "vessorybrowser.exe";
  std::string command = "\"" + exe + "\" --close-after 1 about:blank";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(::CreateProcessA(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process));
  // Generous: the program closes itself after one second.
  const DWORD waited = ::WaitForSingleObject(process.hProcess, 60000);
  if (waited != WAIT_OBJECT_0) ::TerminateProcess(process.hProcess, 99);
  DWORD code = 99;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  EXPECT_EQ(WAIT_OBJECT_0, waited) << "vessorybrowser.exe did not end";
  EXPECT_EQ(0u, code);
}

}  // namespace
