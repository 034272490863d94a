// DDEExecute against a running recording server: what reaches the server,
// what the call gives back, and what it leaves in the host database.
#include <windows.h>
// dde.h builds on the types of windows.h.
#include <dde.h>

#include <algorithm>
#include <string>
#include <vector>

#include "calling_threads.h"
#include "dde_server_process.h"
#include "hollin_fixture.h"

namespace hollin_test {
namespace {

class RequestTest : public AnsweringServerTest {
 protected:
  // A call that reached the server sent one request: item as a CF_TEXT
  // request on the topic.
  static void expectOneRequest(const std::vector<ServerRecord>& traffic, const std::string& item) {
    SCOPED_TRACE(describeTraffic(traffic));
    ASSERT_EQ(2u, traffic.size());
    EXPECT_EQ("connect", traffic[0].kind);
    EXPECT_EQ(server().topic(), traffic[0].topic);
    EXPECT_EQ("request", traffic[1].kind);
    EXPECT_EQ(server().topic(), traffic[1].topic);
    EXPECT_EQ(item, traffic[1].item);
    EXPECT_EQ(unsigned(CF_TEXT), traffic[1].format);
  }
};

std::string ansiUpperHalf() {
  std::string s;
  for (int c = 0x80; c <= 0xFF; ++c) s += char(c);
  return s;
}

TEST_F(RequestTest, ItemReachesTheServerUnchanged) {
  struct Case {
    const char* what;
    std::string item;  // the parameter
    std::string seen;  // what the server must receive
  };
  const std::string longest(255, 'q');  // the longest name DDEML takes
  const Case cases[] = {
      {"a plain word", "OpenHome", "OpenHome"},
      {"a command with punctuation", "[Open(\"http://host/a b?x=1&y=2\",,-1)]",
       "[Open(\"http://host/a b?x=1&y=2\",,-1)]"},
      {"255 characters", longest, longest},
      {"ANSI 0x80 to 0xFF", ansiUpperHalf(), ansiUpperHalf()},
      {"text after a NUL is not seen", std::string("Before\0After", 12), "Before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host().setText(kInstanceCell, "left by an earlier run");
    const std::size_t mark = importMark();
    expectL(callDDE(server().service(), server().topic(), c.item));
    expectOneRequest(server().takeTraffic(), c.seen);

    const auto cell = host().cell(kInstanceCell);
    ASSERT_TRUE(cell.has_value());
    EXPECT_EQ(kTypeLong, cell->typeCode) << "the instance number is stored as a long";
    EXPECT_NE(0u, cell->contents);
    expectInstanceStoredAndEnded(mark);
  }
}

// DDEML makes no string handle of an empty name or of one longer than 255
// characters. The attempt ends there: before any conversation for the
// service and topic, after the conversation for the item.
TEST_F(RequestTest, NamesDdemlCannotTakeEndTheAttemptQuietly) {
  struct Case {
    const char* what;
    std::string service, topic, item;
    bool connects;
  };
  const std::string service = server().service(), topic = server().topic();
  const std::string tooLong(256, 'r');
  const Case cases[] = {
      {"empty service", "", topic, "Item", false},
      {"service too long", tooLong, topic, "Item", false},
      {"empty topic", service, "", "Item", false},
      {"topic too long", service, tooLong, "Item", false},
      {"empty item", service, topic, "", true},
      {"item too long", service, topic, tooLong, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t mark = importMark();
    expectL(callDDE(c.service, c.topic, c.item));
    const std::vector<ServerRecord> traffic = server().takeTraffic();
    SCOPED_TRACE(describeTraffic(traffic));
    if (c.connects) {
      ASSERT_EQ(1u, traffic.size());
      EXPECT_EQ("connect", traffic[0].kind);
    } else {
      EXPECT_TRUE(traffic.empty());
    }
    expectInstanceStoredAndEnded(mark);
  }
}

TEST_F(RequestTest, ServiceNotRunningStillGivesLAndWritesTheCell) {
  const std::size_t mark = importMark();
  expectL(callDDE(uniqueName("HollinNobody"), "Commands", "Anything"));
  expectInstanceStoredAndEnded(mark);
  EXPECT_TRUE(server().takeTraffic().empty()) << "another service's server hears nothing";
}

// The host may call from any of its script threads; each call brings its
// own DDE instance on its own thread.
TEST_F(RequestTest, CallsFromTwoThreadsAtOnceBothArrive) {
  vessory::CallOutcome outcomes[2];
  auto first = [&] { outcomes[0] = callDDE(server().service(), server().topic(), "FromThread0"); };
  auto second = [&] { outcomes[1] = callDDE(server().service(), server().topic(), "FromThread1"); };
  waitPumping({startThread(first), startThread(second)});
  for (const auto& outcome : outcomes) expectL(outcome);

  std::vector<std::string> items;
  for (const ServerRecord& r : server().takeTraffic())
    if (r.kind == "request") items.push_back(r.item);
  std::sort(items.begin(), items.end());
  EXPECT_EQ((std::vector<std::string>{"FromThread0", "FromThread1"}), items);
}

// The messages a window of the calling thread received, in order.
std::vector<UINT> windowMessages;
LRESULT CALLBACK recordingWindow(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_DDE_INITIATE || message == WM_APP) windowMessages.push_back(message);
  return DefWindowProcA(window, message, w, l);
}

// While it waits, the calling thread answers what other threads and
// programs send to its windows (the conversation's own DdeConnect broadcast
// reaches them too: a caller that did not would wait out its deadline), and
// leaves what was posted to them for the host's own loop.
TEST_F(RequestTest, CallingThreadAnswersSentMessagesAndKeepsPostedOnes) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = recordingWindow;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "HollinCallerWindow";
  RegisterClassA(&windowClass);
  const HWND window = CreateWindowA("HollinCallerWindow", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                                    nullptr, windowClass.hInstance, nullptr);
  ASSERT_NE(nullptr, window);
  windowMessages.clear();
  ASSERT_TRUE(PostMessageA(window, WM_APP, 0, 0));

  expectL(callDDE(server().service(), server().topic(), "WhileTheHostWaits"));
  EXPECT_EQ(std::vector<UINT>{WM_DDE_INITIATE}, windowMessages)
      << "the broadcast answered during the call, the posted message still queued";
  expectOneRequest(server().takeTraffic(), "WhileTheHostWaits");

  MSG msg;
  while (PeekMessageA(&msg, window, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  EXPECT_EQ(WM_APP, windowMessages.back());
  DestroyWindow(window);
}

// Servers that turn the call down: hollin does not tell the script.
TEST_F(HollinTest, RefusingServerStillGivesL) {
  struct Case {
    const char* what;
    const char* behaviour;
    bool requestArrives;
  };
  const Case cases[] = {
      {"conversation refused", "--refuse-connect", false},
      {"request answered without data", "--refuse", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    callOwnServer(c.behaviour, "Turned down", c.requestArrives);
  }
}

}  // namespace
}  // namespace hollin_test
