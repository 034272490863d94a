// A client of another process: its initiates, executes and terminates,
// whatever windows of ours it passes off as its own.
#include <windows.h>
#include <dde.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dde_test_texts.h"
#include "folder_dde_fixture.h"
#include "folder_peer_runs.h"
#include "host_bait.h"
#include "message_pump.h"
#include "owners/kernel.h"
#include "recording_dde_client.h"
#include "window_spellings.h"

namespace {

using namespace tolvane::testing;  // the folder DDE tests' support

TEST_F(FolderDdeTest, AClientOfAnotherProcessIsNeitherAnsweredNorServed) {
  const DWORD code = runPeer("converse " + number(browser.window()) + " " + kApplication + " " +
                             kTopic + " " + quoted("[ViewFolder(\"C:\\Windows\", 0, 1)]"));
  ASSERT_NE(255u, code) << "the peer could not run";
  EXPECT_EQ(0u, code & 3) << "an initiate from another process was answered";
  EXPECT_EQ(0u, code & 4) << "an execute from another process was answered";
  EXPECT_TRUE(navigations().empty());
}

// A window of this process that records the DDE messages it gets, as the
// test's client does, in place of the browser window's status bar.
WNDPROC statusBarProc = nullptr;
LRESULT CALLBACK recordingStatusBar(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= WM_DDE_FIRST && message <= WM_DDE_LAST) {
    clientMessages.push_back({message, wParam, lParam});
    return 0;
  }
  return ::CallWindowProcA(statusBarProc, window, message, wParam, lParam);
}

TEST_F(FolderDdeTest, APeerPassingOffOurWindowsAsItsOwnGetsNothingDone) {
  const HostBait bait;
  ASSERT_TRUE(bait.ready());
  // The windows the peer passes off as its own, in every spelling: our
  // client after its conversation ended, the status bar, which never had
  // one, and the browser window itself. The peer sends initiates for them
  // and posts some; neither may open a conversation.
  ASSERT_EQ(1u, initiate(kApplication, kTopic).size());
  terminate();
  clientMessages.clear();
  const HWND statusBar = browser.statusBar();
  statusBarProc = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrA(statusBar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(recordingStatusBar)));
  const std::vector<HWND> windows = {client, statusBar, browser.window()};
  const std::string spelled = tolvane::testing::spellingArguments(windows);
  const std::string names = " " + std::string(kApplication) + " " + kTopic;
  ASSERT_EQ(0u, runPeer("initiate " + number(browser.window()) + names + spelled));
  ASSERT_EQ(0u, postInitiates(browser.window(), spelled));
  EXPECT_TRUE(clientMessages.empty()) << "an initiate for one of our windows was answered";
  clientMessages.clear();

  const std::vector<std::string> texts = bait.commands(/*shellSection=*/true);
  ASSERT_EQ(0u, runPeer(postArguments(browser.window(), windows, texts)));
  EXPECT_TRUE(queueDrains());
  ::SetWindowLongPtrA(statusBar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(statusBarProc));
  EXPECT_TRUE(clientMessages.empty()) << "an execute outside a conversation was answered";
  EXPECT_TRUE(navigations().empty());
  bait.expectIntact(/*shellSection=*/true);
}

TEST_F(FolderDdeTest, APeerNamingALiveClientIsServedButFreesNothingOfTheHost) {
  useAnsiClient();  // the peer's blocks are ANSI
  // Executes are posted, so one that names a live conversation's client
  // cannot be told from the client's own: the peer's path is shown, and so
  // is a list that the host's own section holds whole in its view. What it
  // names of ours is not a list handed over, and stays.
  const HostBait bait;
  ASSERT_TRUE(bait.ready());
  ASSERT_EQ(1u, initiate(kApplication, kTopic).size());
  clientMessages.clear();
  std::vector<std::string> texts = bait.commands(/*shellSection=*/false);
  texts.push_back("[ViewFolder(\"C:\\peer\", 0, 1)]");
  ASSERT_EQ(0u, runPeer(postArguments(browser.window(), {client}, texts)));
  const size_t expected = 3 * texts.size();
  pumpUntil([&] { return clientMessages.size() >= expected; });
  const std::vector<RecordedAck> acks = takeAcks();
  ASSERT_EQ(expected, acks.size());
  for (const RecordedAck& ack : acks) EXPECT_EQ(0x8000, ack.status);
  std::vector<std::string> shown;
  for (int spelling = 0; spelling < 3; ++spelling) {
    shown.push_back("Navigate2(vt=0x2011 dims=1 lbound=0 bytes=" + hex(bait.list) + kEmptyOptions);
    shown.push_back(std::string("Navigate(C:\\peer") + kNullOptions);
  }
  EXPECT_EQ(shown, navigations()) << "the peer's path and the section's list, nothing of the heap";
  bait.expectIntact(/*shellSection=*/false);
}

TEST_F(FolderDdeTest, TerminatesOfAPeerEndOnlyALiveConversationAndNeverLoop) {
  // Terminates naming the window itself, the status bar, our client
  // without a conversation and a number that names no window: dropped, so
  // none goes round.
  std::string spelled = tolvane::testing::spellingArguments(browser.window()) +
                        tolvane::testing::spellingArguments(browser.statusBar()) +
                        tolvane::testing::spellingArguments(client) + " 1234567";
  ASSERT_EQ(0u, runPeer("terminate " + number(browser.window()) + spelled));
  EXPECT_TRUE(queueDrains()) << "a terminate keeps posting itself";
  EXPECT_TRUE(clientMessages.empty()) << "a terminate outside a conversation was answered";

  // Naming a live conversation's client, it ends that conversation, as the
  // client's own would: the client is told, and its next execute is refused.
  const std::string open = "[ViewFolder(\"C:\\Windows\", 0, 1)]";
  EXPECT_EQ(0x8000, execute(open).status);
  clientMessages.clear();
  ASSERT_EQ(0u, runPeer("terminate " + number(browser.window()) + " " +
                        number(tolvane::testing::spellingsOf(client)[0].window)));
  ASSERT_TRUE(pumpUntil([] { return !clientMessages.empty(); }));
  EXPECT_EQ(static_cast<UINT>(WM_DDE_TERMINATE), clientMessages[0].message);
  EXPECT_EQ(browser.window(), reinterpret_cast<HWND>(clientMessages[0].wParam));
  clientMessages.clear();
  EXPECT_FALSE(execute(open, nullptr, /*converse=*/false).received);
  EXPECT_EQ(1u, navigations().size());
}

struct BrowserWindowSearch {
  DWORD processId;
  HWND found;
};

BOOL CALLBACK matchBrowserWindow(HWND window, LPARAM lParam) {
  auto* search = reinterpret_cast<BrowserWindowSearch*>(lParam);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  char name[64] = {};
  ::GetClassNameA(window, name, sizeof name);
  if (owner != search->processId || std::strcmp(name, "VessoryBrowserWindow") != 0) return TRUE;
  search->found = window;
  return FALSE;
}

// The top-level browser window of that process, once it has one.
HWND browserWindowOf(DWORD processId) {
  BrowserWindowSearch search{processId, nullptr};
  pumpUntil(
      [&] {
        ::EnumWindows(matchBrowserWindow, reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr;
      },
      30000);
  return search.found;
}

TEST_F(FolderDdeTest, TheBrowserProgramClosesOnTimeAfterATerminateNamingItsWindow) {
  DWORD processId = 0;
  const owners::UniqueKernelHandle process =
      startProgram("vessorybrowser.exe", "--close-after 2 about:blank", &processId);
  ASSERT_TRUE(process);
  const HWND window = browserWindowOf(processId);
  // Its close timer started before the window could be found.
  const ULONGLONG shown = ::GetTickCount64();
  ASSERT_NE(nullptr, window) << "vessorybrowser.exe showed no window";
  ASSERT_EQ(0u,
            runPeer("terminate " + number(window) + tolvane::testing::spellingArguments(window)));
  // A window that posted to itself without end after the terminate would
  // never see its timer: it closes within its 2 s and the suite's margin.
  constexpr ULONGLONG kLimitMs = 2000 + 1000;
  const ULONGLONG now = ::GetTickCount64();
  const DWORD left = now < shown + kLimitMs ? DWORD(shown + kLimitMs - now) : 0;
  const bool ended = ::WaitForSingleObject(process.get(), left) == WAIT_OBJECT_0;
  if (!ended) ::TerminateProcess(process.get(), 99);
  EXPECT_TRUE(ended) << "vessorybrowser.exe had not closed " << (::GetTickCount64() - shown)
                     << " ms after its window appeared";
  DWORD code = 99;
  ::GetExitCodeProcess(process.get(), &code);
  EXPECT_EQ(0u, code);
}

}  // namespace
