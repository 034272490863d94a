// Windows of the host's other threads: a worker's, a held hollin call's,
// another thread's client. None of them is ever the window's client.
#include <windows.h>
#include <dde.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "atom_references.h"
#include "dde_server_process.h"
#include "dde_test_texts.h"
#include "folder_dde_fixture.h"
#include "folder_peer_runs.h"
#include "host_bait.h"
#include "message_pump.h"
#include "owners/kernel.h"
#include "recording_dde_client.h"
#include "shell_dde_client.h"
#include "vessory/dialog_closer.h"
#include "vessory/host.h"
#include "window_spellings.h"

namespace {

using namespace tolvane::testing;  // the folder DDE tests' support

// Windows of another thread of this process: a send from that thread and
// one from another process naming them look the same to the window.
// With `stalled`, the thread does not pump (as a thread busy with other
// work) until released, or for at most 20 s.
class OtherThreadWindows {
 public:
  explicit OtherThreadWindows(size_t count, bool stalled = false) {
    thread_ = std::thread([this, count, stalled] {
      WNDCLASSA windowClass{};
      windowClass.lpfnWndProc = proc;
      windowClass.hInstance = ::GetModuleHandleA(nullptr);
      windowClass.lpszClassName = "TolvaneFolderOtherThread";
      ::RegisterClassA(&windowClass);
      std::vector<HWND> made;
      for (size_t i = 0; i < count; ++i) {
        made.push_back(::CreateWindowA("TolvaneFolderOtherThread", "", WS_OVERLAPPED, 0, 0, 10, 10,
                                       nullptr, nullptr, windowClass.hInstance, nullptr));
      }
      windows_ = made;
      ::SetEvent(ready_.get());
      if (stalled) gaveUp_ = ::WaitForSingleObject(release_.get(), 20000) != WAIT_OBJECT_0;
      const HANDLE stop = stop_.get();
      while (::MsgWaitForMultipleObjects(1, &stop, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
        MSG message;
        while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&message);
      }
      for (HWND window : made) ::DestroyWindow(window);
    });
    ::WaitForSingleObject(ready_.get(), 10000);
  }
  ~OtherThreadWindows() {
    ::SetEvent(stop_.get());
    thread_.join();
  }
  OtherThreadWindows(const OtherThreadWindows&) = delete;
  OtherThreadWindows& operator=(const OtherThreadWindows&) = delete;

  const std::vector<HWND>& windows() const { return windows_; }
  static LONG answers() { return answers_; }
  // A stalled thread pumps from now on.
  void release() { ::SetEvent(release_.get()); }
  // Whether a stalled thread stopped waiting of itself, its 20 s over.
  bool gaveUp() const { return gaveUp_; }

 private:
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DDE_ACK) {
      // The atoms of an acknowledgement are the client's to delete.
      ::InterlockedIncrement(&answers_);
      ::GlobalDeleteAtom(LOWORD(lParam));
      ::GlobalDeleteAtom(HIWORD(lParam));
      return 0;
    }
    return ::DefWindowProcA(window, message, wParam, lParam);
  }

  owners::UniqueKernelHandle ready_{::CreateEventA(nullptr, TRUE, FALSE, nullptr)},
      stop_{::CreateEventA(nullptr, TRUE, FALSE, nullptr)},
      release_{::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  std::vector<HWND> windows_;
  std::atomic<bool> gaveUp_{false};
  std::thread thread_;
  static inline LONG answers_ = 0;
};

TEST_F(FolderDdeTest, WindowsOfAnotherHostThreadAreNeverClients) {
  // A host thread with pumping windows (a worker's, the DDE management
  // library's, COM's): a peer passes them off as its own, in three
  // spellings each, with sent and posted initiates, then posts every form
  // of command naming them. Nothing is answered, shown, run or freed, and
  // the shell's own requests are served afterwards.
  const HostBait bait;
  ASSERT_TRUE(bait.ready());
  const OtherThreadWindows others(20);
  ASSERT_EQ(20u, others.windows().size());
  const std::string spelled = tolvane::testing::spellingArguments(others.windows());
  const std::string names = " " + std::string(kApplication) + " " + kTopic;
  const LONG before = OtherThreadWindows::answers();
  ASSERT_EQ(0u, postInitiates(browser.window(), spelled));
  ASSERT_EQ(0u, runPeer("initiate " + number(browser.window()) + names + spelled));
  EXPECT_EQ(before, OtherThreadWindows::answers()) << "an initiate naming them was answered";

  vessory::DialogCloser boxes;
  std::vector<std::string> texts = bait.commands(/*shellSection=*/true);
  for (const char* text :
       {"[ViewFolder(\"C:\\peer\", 0, 1)]", "[ExploreFolder(\"C:\\peer\", 0, 1)]",
        "[FindFolder(\"C:\\peer\", 0)]"}) {
    texts.push_back(text);
  }
  const std::vector<HWND> someOfThem = {others.windows()[0], others.windows()[19]};
  ASSERT_EQ(0u, runPeer(postArguments(browser.window(), someOfThem, texts)));
  EXPECT_TRUE(queueDrains());
  EXPECT_TRUE(navigations().empty()) << "a command naming them was carried out";
  EXPECT_TRUE(boxes.closed().empty()) << "a shell verb ran";
  bait.expectIntact(/*shellSection=*/true);

  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(executeAsTheShell("[ViewFolder(\"C:\\Windows\", 0, 1)]"))
        << "the shell's client was not served";
  }
  EXPECT_EQ(3u, navigations().size());
}

// The windows of this process's threads other than `except`, children
// included: where a held DDE call keeps its DDEML windows.
struct OtherThreadsWindows {
  DWORD except;
  std::vector<HWND> windows;
};
BOOL CALLBACK takeChild(HWND child, LPARAM found) {
  reinterpret_cast<OtherThreadsWindows*>(found)->windows.push_back(child);
  return TRUE;
}
BOOL CALLBACK takeTopLevel(HWND w, LPARAM found) {
  auto* f = reinterpret_cast<OtherThreadsWindows*>(found);
  DWORD process = 0;
  const DWORD thread = ::GetWindowThreadProcessId(w, &process);
  if (process != ::GetCurrentProcessId() || thread == f->except) return TRUE;
  f->windows.push_back(w);
  ::EnumChildWindows(w, takeChild, found);
  return TRUE;
}
std::vector<HWND> windowsOfOtherThreads(DWORD except) {
  OtherThreadsWindows found{except, {}};
  ::EnumWindows(takeTopLevel, reinterpret_cast<LPARAM>(&found));
  return found.windows;
}

TEST_F(FolderDdeTest, AHeldHollinCallsWindowsAreNeverClients) {
  // hollin in the same host: while its call waits on a server that holds
  // the request, its DDE thread owns the DDE management library's windows.
  // A peer passes them off as its own client, with sent and posted
  // initiates, then posts every command naming them: nothing is shown or
  // run, and the shell's own request is served afterwards.
  const hollin_test::DdeServerProcess server(hollin_test::uniqueName("TolvaneHeldHollin"),
                                             "Commands", "--delay 3000");
  ASSERT_TRUE(server.running()) << server.failure();
  vessory::Library hollin("hollin.dll");
  ASSERT_TRUE(hollin.loaded());
  // This thread pumps while it waits: the call's connect broadcasts its
  // initiate to every top-level window, the browser window among them.
  auto pumpUntil = [](const std::function<bool()>& done, DWORD ms) {
    const DWORD until = ::GetTickCount() + ms;
    while (!done() && static_cast<LONG>(until - ::GetTickCount()) > 0) {
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
      MSG m;
      while (::PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&m);
    }
    return done();
  };
  vessory::CallOutcome outcome;
  std::atomic<bool> ended{false};
  std::thread caller([&] {
    using vessory::Argument;
    outcome = hollin.call("DDEExecute", {Argument::Text(server.service()),
                                         Argument::Text(server.topic()), Argument::Text("Held")});
    ended = true;
  });
  // Whatever happens below, the call is waited for (it ends when the server
  // answers, 3 s after the request).
  struct Join {
    std::thread& t;
    std::function<bool(const std::function<bool()>&, DWORD)> pump;
    std::atomic<bool>& ended;
    ~Join() {
      pump([&] { return ended.load(); }, 30000);
      if (t.joinable()) t.join();
    }
  } join{caller, pumpUntil, ended};
  ASSERT_TRUE(pumpUntil([&] { return hollin_test::hasRecord(server.records(), "request"); }, 30000))
      << "the call's request did not reach the server";
  std::vector<HWND> held = windowsOfOtherThreads(::GetCurrentThreadId());
  ASSERT_FALSE(held.empty()) << "no window of hollin's held call";
  const std::string spelled = tolvane::testing::spellingArguments(held);
  const std::string names = " " + std::string(kApplication) + " " + kTopic;
  EXPECT_EQ(0u, postInitiates(browser.window(), spelled));
  EXPECT_EQ(0u, runPeer("initiate " + number(browser.window()) + names + spelled));
  vessory::DialogCloser boxes;
  const std::vector<std::string> texts = {"[ViewFolder(\"C:\\peer\", 0, 1)]",
                                          "[ExploreFolder(\"C:\\peer\", 0, 1)]",
                                          "[FindFolder(\"C:\\peer\", 0)]"};
  EXPECT_EQ(0u, runPeer(postArguments(browser.window(), held, texts)));
  EXPECT_TRUE(queueDrains());
  EXPECT_TRUE(navigations().empty()) << "a command naming hollin's windows was carried out";
  EXPECT_TRUE(boxes.closed().empty()) << "a shell verb ran";
  ASSERT_TRUE(pumpUntil([&] { return ended.load(); }, 30000)) << "the held call did not end";
  vessory::Host& host = vessory::Host::instance();
  EXPECT_TRUE(outcome.ok() && host.bytesOf(outcome.resultValue) == "L") << outcome.errorText;
  if (outcome.ok() && host.isHandle(outcome.resultValue)) host.disposeHandle(outcome.resultValue);
  ASSERT_TRUE(executeAsTheShell("[ViewFolder(\"C:\\Windows\", 0, 1)]"))
      << "the shell's client was not served";
  EXPECT_EQ(1u, navigations().size());
}

TEST_F(FolderDdeTest, AClientOnAnotherHostThreadGetsNoConversation) {
  // A client of this process whose window is another thread's: its own
  // sent initiate looks like a peer's naming that window, and gets no
  // answer either. The window never waits on such a thread, even when it
  // does not pump.
  OtherThreadWindows stalled(1, /*stalled=*/true);
  ASSERT_EQ(1u, stalled.windows().size());
  const LONG before = OtherThreadWindows::answers();
  const std::string spelled = tolvane::testing::spellingArguments(stalled.windows()[0]);
  const DWORD start = ::GetTickCount();
  ASSERT_EQ(0u, runPeer("initiate " + number(browser.window()) + " " + kApplication + " " + kTopic +
                        spelled + spelled));
  EXPECT_FALSE(stalled.gaveUp()) << "the window waited on the busy thread";
  stalled.release();
  // A client of another thread that sends its own initiate, as a script's
  // DDE client on a second host thread does, and waits 1.5 s over any
  // acknowledgement it gets.
  std::atomic<bool> sent{false};
  std::atomic<int> answered{0};
  std::thread own([&] {
    const HWND window = makeClientWindow();
    const NameReferences names;
    const size_t first = clientMessages.size();
    nextAckDelayMs = 1500;
    ::SendMessageA(browser.window(), WM_DDE_INITIATE, reinterpret_cast<WPARAM>(window),
                   MAKELPARAM(names.application.get(), names.topic.get()));
    answered = static_cast<int>(clientMessages.size() - first);
    nextAckDelayMs = 0;
    ::DestroyWindow(window);
    sent = true;
  });
  EXPECT_TRUE(pumpUntil([&] { return sent.load(); }));
  own.join();
  EXPECT_EQ(0, answered.load()) << "a client of another thread was answered";
  DWORD_PTR result = 0;
  ::SendMessageTimeoutA(stalled.windows()[0], WM_NULL, 0, 0, SMTO_NORMAL, 25000, &result);
  EXPECT_EQ(before, OtherThreadWindows::answers());
  std::printf("the peer's six initiates took %lu ms\n", ::GetTickCount() - start);
  EXPECT_TRUE(executeAsTheShell("[ViewFolder(\"C:\\Windows\", 0, 1)]"));
}

}  // namespace
