// The command blocks of executes and the data of other DDE messages: none
// is read from a send, and no copy the platform made of one stays behind.
#include <windows.h>
#include <dde.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "browser_host.h"
#include "dde_test_texts.h"
#include "folder_dde_fixture.h"
#include "folder_peer_runs.h"
#include "folder_windows.h"
#include "message_pump.h"
#include "recording_dde_client.h"
#include "window_proc.h"

namespace {

using namespace tolvane::testing;  // the folder DDE tests' support
using tolvane::BrowserHost;

// Calls visit with each busy block of the process heap, the heap locked.
template <class Visit>
void forEachBusyBlock(Visit visit) {
  const HANDLE heap = ::GetProcessHeap();
  if (!::HeapLock(heap)) return;
  PROCESS_HEAP_ENTRY entry{};
  while (::HeapWalk(heap, &entry)) {
    if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) visit(entry);
  }
  ::HeapUnlock(heap);
}

// Busy blocks of the process heap of `size` to `size` + 64 bytes: the
// copies of a peer's command blocks of that size, with the heap's header.
size_t heapBlocksOfSize(SIZE_T size) {
  size_t count = 0;
  forEachBusyBlock([&](const PROCESS_HEAP_ENTRY& entry) {
    if (entry.cbData >= size && entry.cbData <= size + 64) ++count;
  });
  return count;
}

// The bytes of the busy blocks of the process heap.
long long heapBusyBytes() {
  long long bytes = 0;
  forEachBusyBlock([&](const PROCESS_HEAP_ENTRY& entry) { bytes += entry.cbData; });
  return bytes;
}

TEST_F(FolderDdeTest, SentExecutesOfAPeerAreRefused) {
  // A send passes its lParam over as it is, unlike a post: the peer's
  // numbers name a block of ours holding an open command, and a fixed
  // block with the same text. Neither is read, acknowledged or freed.
  ASSERT_EQ(1u, initiate(kApplication, kTopic).size());
  clientMessages.clear();
  const std::string text = "[ViewFolder(\"C:\\host\", 0, 1)]";
  const HGLOBAL moveable = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, text.size() + 1);
  const HGLOBAL fixed = ::GlobalAlloc(GMEM_FIXED, text.size() + 1);
  ASSERT_TRUE(moveable && fixed);
  std::memcpy(::GlobalLock(moveable), text.c_str(), text.size() + 1);
  ::GlobalUnlock(moveable);
  std::memcpy(fixed, text.c_str(), text.size() + 1);
  ASSERT_EQ(0u, runPeer("send " + number(browser.window()) + " " + number(client) + " " +
                        number(moveable) + " " + number(fixed)));
  pumpUntil([] { return false; }, 200);
  EXPECT_TRUE(navigations().empty()) << "a sent command was carried out";
  EXPECT_TRUE(takeAcks().empty()) << "a sent command was acknowledged";
  for (HGLOBAL block : {moveable, fixed}) {
    ASSERT_EQ(text.size() + 1, ::GlobalSize(block)) << "our block was freed";
    EXPECT_EQ(text, static_cast<const char*>(::GlobalLock(block)));
    ::GlobalUnlock(block);
    EXPECT_EQ(nullptr, ::GlobalFree(block));
  }
}

TEST_F(FolderDdeTest, ExecutesOfAPeerLeaveNoCopyOfTheirBlocksBehind) {
  useAnsiClient();  // the peer's blocks are ANSI
  // The window gets each posted command block as a copy of its own, which
  // the platform never frees. An execute that is not carried out is not
  // acknowledged, whatever window it names, and its copy is freed; so is
  // that of one carried out, once it is acknowledged.
  const HWND idle = makeClientWindow();
  const HWND gone = makeClientWindow();
  ASSERT_TRUE(idle && gone);
  spelling = gone;
  ASSERT_EQ(1u, initiate(kApplication, kTopic).size());
  spelling = nullptr;
  ::DestroyWindow(gone);
  ASSERT_EQ(1u, initiate(kApplication, kTopic).size());
  clientMessages.clear();
  struct Case {
    const char* what;
    std::string client;
  };
  const Case cases[] = {
      {"the peer's own window", "own"},
      {"a window the peer destroyed", "dead"},
      {"a number that names no window", "1234567"},
      {"our status bar", number(browser.statusBar())},
      {"the browser window itself", number(browser.window())},
      {"our window without a conversation", number(idle)},
      {"our client destroyed in its conversation", number(gone)},
      {"a live conversation's client", number(client)},
  };
  constexpr int kExecutes = 25;
  const std::string open = "[ViewFolder(\"C:\\Windows\", 0, 1)]";
  std::vector<HGLOBAL> ours;
  for (int i = 0; i < kExecutes; ++i) {
    ours.push_back(commandBlock(open, client, browser.window()));
    ASSERT_NE(nullptr, ours.back());
  }
  const auto sizeOf = [](size_t i) { return static_cast<SIZE_T>(20000 + 1000 * i); };
  const std::string text = quoted("[ViewFolder(\"C:\\flood\\%u\", 0, 1) ");
  std::string arguments = "flood " + number(browser.window());
  std::vector<size_t> before;
  for (size_t i = 0; i < std::size(cases); ++i) {
    arguments += " " + std::to_string(kExecutes) + " " + std::to_string(sizeOf(i)) + " " +
                 cases[i].client + " " + text;
    before.push_back(heapBlocksOfSize(sizeOf(i)));
  }
  const long long busyBefore = heapBusyBytes();
  ASSERT_EQ(0u, runPeer(arguments));
  EXPECT_TRUE(queueDrains());
  pumpUntil([] { return clientMessages.size() >= kExecutes; });
  const long long grown = heapBusyBytes() - busyBefore;
  std::printf("the heap grew by %lld bytes over %zu executes of 20 to 27 KB\n", grown,
              kExecutes * std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(before[i], heapBlocksOfSize(sizeOf(i))) << "copies of the peer's blocks stayed";
  }
  const std::vector<RecordedAck> acks = takeAcks();
  EXPECT_EQ(static_cast<size_t>(kExecutes), acks.size()) << "acknowledged: the live client's only";
  // Each block names its handle in its path: the client got back the block
  // of the command it was answered for, not one of an execute dropped before.
  const std::vector<std::string> shown = navigations();
  ASSERT_EQ(acks.size(), shown.size());
  for (size_t i = 0; i < acks.size(); ++i) {
    EXPECT_EQ(client, acks[i].window);
    EXPECT_EQ(0x8000, acks[i].status);
    EXPECT_EQ("Navigate(C:\\flood\\" + std::to_string(acks[i].handle) + kNullOptions, shown[i])
        << "the acknowledgement carried another block";
  }
  ::DestroyWindow(idle);
  // The platform pairs each copy with the block it was made of until an
  // acknowledgement carries it: a pair left behind by a freed copy would
  // hand a client whose copy reuses that handle the peer's block. The
  // client's blocks were made before the peer's, so their copies take the
  // handles freed since.
  for (size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(0x8000, execute(open, ours[i]).status);
  }
}

TEST_F(FolderDdeTest, DdeMessagesTheWindowDoesNotServeLeaveNoCopyBehind) {
  // The window is no client and serves no data: what a peer posts it of
  // these, with a block each, is dropped and the platform's copy freed; so
  // are messages with data posted to the window's thread, which no window
  // would free.
  constexpr UINT kToThread = 0x10000;  // posted to the window's thread, as a thread message
  struct Case {
    const char* what;
    UINT message;
  };
  const Case cases[] = {
      {"acknowledgements", WM_DDE_ACK},
      {"data", WM_DDE_DATA},
      {"pokes", WM_DDE_POKE},
      {"advise requests", WM_DDE_ADVISE},
      {"executes to the window's thread", WM_DDE_EXECUTE | kToThread},
      {"data to the window's thread", WM_DDE_DATA | kToThread},
      {"acknowledgements to the window's thread", WM_DDE_ACK | kToThread},
  };
  constexpr int kMessages = 25;
  const auto sizeOf = [](size_t i) { return static_cast<SIZE_T>(30000 + 1000 * i); };
  std::string arguments = "data " + number(browser.window());
  std::vector<size_t> before;
  for (size_t i = 0; i < std::size(cases); ++i) {
    arguments += " " + std::to_string(cases[i].message) + " " + std::to_string(kMessages) + " " +
                 std::to_string(sizeOf(i));
    before.push_back(heapBlocksOfSize(sizeOf(i)));
  }
  const long long busyBefore = heapBusyBytes();
  ASSERT_EQ(0u, runPeer(arguments));
  EXPECT_TRUE(queueDrains());
  std::printf("the heap grew by %lld bytes over %zu messages of 30 to 36 KB\n",
              heapBusyBytes() - busyBefore, kMessages * std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(before[i], heapBlocksOfSize(sizeOf(i))) << "copies of the peer's blocks stayed";
  }
}

// A browser window whose messages go to this program's own copy of the
// library's code (the test build's, with its switches) instead of the DLL's.
class TestBuildWindow {
 public:
  TestBuildWindow() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = proc;
    windowClass.hInstance = ::GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "TolvaneTestBuildWindow";
    ::RegisterClassA(&windowClass);  // fails harmlessly once registered
    window_ = ::CreateWindowA("TolvaneTestBuildWindow", "", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                              nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window_) host_.setup(0, window_, nullptr);
  }
  ~TestBuildWindow() {
    if (window_) ::DestroyWindow(window_);
  }
  TestBuildWindow(const TestBuildWindow&) = delete;
  TestBuildWindow& operator=(const TestBuildWindow&) = delete;

  HWND window() const { return window_; }

 private:
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = tolvane::handleWindowMessage(window, message, wParam, lParam);
    return result == -1 ? ::DefWindowProcA(window, message, wParam, lParam) : result;
  }

  HWND window_ = nullptr;
  BrowserHost host_;  // never freed by the library's code; lives as long as this
};

// A plain DDE server window as the documentation has one: it answers each
// execute with a positive acknowledgement that hands the command block
// back, and frees nothing of it.
LRESULT CALLBACK plainServerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_DDE_EXECUTE) return ::DefWindowProcA(window, message, wParam, lParam);
  UINT_PTR unused = 0;
  UINT_PTR command = 0;
  if (!::UnpackDDElParam(WM_DDE_EXECUTE, lParam, &unused, &command)) return 0;
  const LPARAM ack = ::ReuseDDElParam(lParam, WM_DDE_EXECUTE, WM_DDE_ACK, 0x8000, command);
  if (!::PostMessageA(reinterpret_cast<HWND>(wParam), WM_DDE_ACK, reinterpret_cast<WPARAM>(window),
                      ack)) {
    ::FreeDDElParam(WM_DDE_ACK, ack);
  }
  return 0;
}

TEST_F(FolderDdeTest, UnderWindowsRulesExecutesLeaveOnlyWhatAPlainServerLeaves) {
  // The window as it runs on Windows, where the server frees no command
  // block: under Wine it leaves Wine's own copy of each, which a plain
  // server beside it, flooded the same way, leaves too, and nothing more.
  useAnsiClient();  // the peer's blocks are ANSI
  tolvane::test_switches::windowsExecuteRules = true;
  struct Restore {
    ~Restore() { tolvane::test_switches::windowsExecuteRules = false; }
  } restore;
  const TestBuildWindow ours;
  ASSERT_NE(nullptr, ours.window());
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = plainServerProc;
  windowClass.hInstance = ::GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "TolvanePlainDdeServer";
  ::RegisterClassA(&windowClass);  // fails harmlessly once registered
  const HWND plain = ::CreateWindowA("TolvanePlainDdeServer", "", WS_OVERLAPPED, 0, 0, 10, 10,
                                     nullptr, nullptr, windowClass.hInstance, nullptr);
  ASSERT_NE(nullptr, plain);
  {
    const NameReferences names;
    initiating = true;
    ::SendMessageA(ours.window(), WM_DDE_INITIATE, reinterpret_cast<WPARAM>(client),
                   MAKELPARAM(names.application.get(), names.topic.get()));
    initiating = false;
  }
  ASSERT_EQ(1u, clientMessages.size()) << "the test build's window did not answer";
  ::GlobalDeleteAtom(LOWORD(clientMessages[0].lParam));
  ::GlobalDeleteAtom(HIWORD(clientMessages[0].lParam));
  clientMessages.clear();

  constexpr int kExecutes = 40;
  constexpr SIZE_T kOursSize = 41000;
  constexpr SIZE_T kPlainSize = 43000;
  const size_t oursBefore = heapBlocksOfSize(kOursSize);
  const size_t plainBefore = heapBlocksOfSize(kPlainSize);
  const std::string text = quoted("[ViewFolder(\"C:\\flood\\%u\", 0, 1) ");
  const std::string count = " " + std::to_string(kExecutes) + " ";
  ASSERT_EQ(0u, runPeer("flood " + number(ours.window()) + count + std::to_string(kOursSize) + " " +
                        number(client) + " " + text));
  ASSERT_EQ(0u, runPeer("flood " + number(plain) + count + std::to_string(kPlainSize) + " " +
                        number(client) + " " + text));
  EXPECT_TRUE(queueDrains());
  pumpUntil([&] { return clientMessages.size() >= 2 * kExecutes; });
  const std::vector<RecordedAck> acks = takeAcks();
  EXPECT_EQ(static_cast<size_t>(2 * kExecutes), acks.size());
  for (const RecordedAck& ack : acks) EXPECT_EQ(0x8000, ack.status);
  const size_t oursLeft = heapBlocksOfSize(kOursSize) - oursBefore;
  const size_t plainLeft = heapBlocksOfSize(kPlainSize) - plainBefore;
  std::printf(
      "command blocks left: the window's %zu, a plain server's %zu (the platform's own copies)\n",
      oursLeft, plainLeft);
  EXPECT_LE(oursLeft, plainLeft) << "the window left more than the platform's own copies";
  ::DestroyWindow(plain);
}

}  // namespace
