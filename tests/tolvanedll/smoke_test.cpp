// Smoke tests on Wine's own WebBrowser control ("Shell.Explorer") in the
// project's main prefix: it has no HTML engine here, so no page loads; what
// is checked is what the control itself shows of the library's calls (the
// address it holds, its window's size, the menu states from its events) and
// that setup, the offline flag, navigation, the commands and teardown
// neither hang, open a dialog nor leave a window behind.
#include <browser_window.h>
#include <gtest/gtest.h>
#include <ole2.h>

#include <string>
#include <utility>

#include "browser_fixture.h"
#include "browser_host.h"
#include "owners/com.h"
#include "owners/kernel.h"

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

// The address the control holds (its LocationURL); empty when it has none.
std::wstring locationOf(tolvane::BrowserHost& host) {
  owners::UniqueBstr location;
  if (!host.browser || FAILED(host.browser->get_LocationURL(location.put())) || !location)
    return {};
  return std::wstring(location.get(), ::SysStringLen(location.get()));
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

TEST_F(WineControlTest, NavigationAndCommandsReachTheControl) {
  ASSERT_TRUE(browser.open("http://start.example/"));
  browser.pump();
  // Addresses reach the control as given (a path as the file URL it makes;
  // what it makes of an empty address is its own affair).
  const std::pair<const char*, const wchar_t*> addresses[] = {
      {"c:\\", L"file://c:\\"},
      {"", nullptr},
      {"about:blank", L"about:blank"},
      {"http://example.invalid/", L"http://example.invalid/"}};
  for (const auto& [address, location] : addresses) {
    SCOPED_TRACE(address);
    lib->navigate(address);
    browser.pump();
    if (location) {
      EXPECT_EQ(location, locationOf(host()));
    }
  }
  // The desktop word, in any case, is never an address.
  for (const char* notAnAddress : {"desktop", "DESKTOP"}) {
    SCOPED_TRACE(notAnAddress);
    lib->navigate(notAnAddress);
    browser.pump();
    EXPECT_EQ(L"http://example.invalid/", locationOf(host()));
  }
  // Without a history (no page ever loads here) back and forward leave the
  // control where it is, as stop and refresh do; home goes to the prefix's
  // start page.
  ASSERT_EQ(0, host().backEnabled);
  ASSERT_EQ(0, host().forwardEnabled);
  for (const auto command : {lib->back, lib->forward, lib->stop, lib->refresh}) {
    command();
    browser.pump();
    EXPECT_EQ(L"http://example.invalid/", locationOf(host()));
  }
  lib->home();
  browser.pump();
  const std::wstring home = locationOf(host());
  EXPECT_NE(L"http://example.invalid/", home);
  EXPECT_FALSE(home.empty());
  EXPECT_FALSE(dialogShown());
}

TEST_F(WineControlTest, TheWindowsMessagesReachTheControl) {
  ASSERT_TRUE(browser.open("about:blank"));
  browser.pump();
  HWND window = browser.window();
  // Sizing: the control's window takes the new client size; the host sizes
  // its own windows too.
  EXPECT_EQ(-1, lib->wndProc(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(640, 480)));
  browser.pump();
  HWND control = nullptr;
  for (HWND child = ::GetWindow(window, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
    if (child != browser.statusBar()) control = child;
  ASSERT_NE(nullptr, control) << "the control has no window in the host window";
  RECT area{};
  ::GetWindowRect(control, &area);
  EXPECT_EQ(640, area.right - area.left);
  EXPECT_EQ(480, area.bottom - area.top);
  // Keys go to the control and on to the host.
  EXPECT_EQ(-1, lib->wndProc(window, WM_KEYDOWN, VK_TAB, 0x000F0001));
  // The menu: back and forward grey as the control's last states say.
  EXPECT_EQ(0, lib->wndProc(window, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(browser.menu()), 0));
  const auto greyed = [&](UINT command) {
    return (::GetMenuState(browser.menu(), command, MF_BYCOMMAND) & MF_GRAYED) != 0;
  };
  EXPECT_EQ(host().backEnabled == 0, greyed(vessory_browser::BrowserWindow::kBack));
  EXPECT_EQ(host().forwardEnabled == 0, greyed(vessory_browser::BrowserWindow::kForward));
  // A menu command is the library's alone.
  EXPECT_EQ(0, lib->wndProc(window, WM_COMMAND, vessory_browser::BrowserWindow::kSearch, 0));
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
  const owners::UniqueKernelHandle thread(process.hThread);
  const owners::UniqueKernelHandle program(process.hProcess);
  // Generous: the program closes itself after one second.
  const DWORD waited = ::WaitForSingleObject(program.get(), 60000);
  if (waited != WAIT_OBJECT_0) ::TerminateProcess(program.get(), 99);
  DWORD code = 99;
  ::GetExitCodeProcess(program.get(), &code);
  EXPECT_EQ(WAIT_OBJECT_0, waited) << "vessorybrowser.exe did not end";
  EXPECT_EQ(0u, code);
}

}  // namespace
