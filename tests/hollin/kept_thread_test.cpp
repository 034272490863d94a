// The thread hollin keeps for its DDE work: one that served a call serves
// the next, whatever the server of the last did, and keeps no window
// between calls; a call held by its conversation holds no other call; a call
// stops waiting once the other program is gone; and what the process holds
// after many calls is what a plain DDEML client holds.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "calling_threads.h"
#include "dde_imports.h"
#include "dde_server_process.h"
#include "hollin_fixture.h"
#include "plain_dde_client.h"
#include "vessory/polling.h"

namespace hollin_test {
namespace {

// hollin's check of the other program's window, in its own milliseconds.
constexpr DWORD kPartnerCheckMs = 500;

// The threads the instances started since the mark ran on.
std::vector<DWORD> instanceThreads(std::size_t mark) {
  std::vector<DWORD> out;
  for (const ImportCall& c : importCallsSince(mark))
    if (c.kind == ImportCall::kStart) out.push_back(c.thread);
  return out;
}

BOOL CALLBACK collectWindow(HWND window, LPARAM out) {
  reinterpret_cast<std::vector<HWND>*>(out)->push_back(window);
  return TRUE;
}
std::vector<HWND> windowsOfThread(DWORD thread) {
  std::vector<HWND> out;
  EnumThreadWindows(thread, collectWindow, LPARAM(&out));
  return out;
}

// The process's private bytes. Wine 8 leaves PrivateUsage 0; the
// documentation gives PagefileUsage as the same figure (the commit charge),
// and Wine fills that one in.
std::size_t privateBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                       sizeof counters);
  return counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
}

using KeptThreadTest = HollinTest;

// Calls in turn, to a server that answers, one that refuses, and a service
// nobody runs (Wine's DDEML leaves a window after that connect): all on one
// thread that is not the caller's, each with its own instance, ended, and no
// window left on the thread once the call has returned.
TEST_F(KeptThreadTest, OneThreadServesCallsInTurnWhateverTheirServersDid) {
  DdeServerProcess answering(uniqueName("HollinTurns"), "Commands");
  DdeServerProcess refusing(uniqueName("HollinTurnsDown"), "Commands", "--refuse");
  ASSERT_TRUE(answering.running()) << answering.failure();
  ASSERT_TRUE(refusing.running()) << refusing.failure();
  const std::string nobody = uniqueName("HollinNobodyInTurn");
  struct Step {
    const char* what;
    DdeServerProcess* server;  // null: nobody runs the service
  };
  const Step steps[] = {{"answered", &answering}, {"nobody", nullptr}, {"answered", &answering},
                        {"refused", &refusing},   {"nobody", nullptr}, {"answered", &answering}};
  std::set<DWORD> threads;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::size_t mark = importMark();
    const std::string service = step.server ? step.server->service() : nobody;
    expectL(callDDE(service, "Commands", "InTurn"));
    expectInstanceStoredAndEnded(mark);
    const std::vector<DWORD> ran = instanceThreads(mark);
    ASSERT_EQ(1u, ran.size());
    EXPECT_NE(GetCurrentThreadId(), ran[0]);
    EXPECT_TRUE(windowsOfThread(ran[0]).empty()) << "a window left on the DDE thread";
    threads.insert(ran[0]);
    if (step.server) {
      const std::vector<ServerRecord> traffic = step.server->takeTraffic();
      SCOPED_TRACE(describeTraffic(traffic));
      EXPECT_TRUE(hasRecord(traffic, "request"));
    }
  }
  EXPECT_EQ(1u, threads.size()) << "calls made in turn ran on " << threads.size() << " threads";
}

// While one host thread's call waits for a slow answer, another host
// thread's call runs and returns first, on a DDE thread of its own.
TEST_F(KeptThreadTest, CallFromASecondThreadRunsWhileTheFirstWaits) {
  DdeServerProcess slow(uniqueName("HollinSlowFirst"), "Commands", "--delay 1000");
  DdeServerProcess answering(uniqueName("HollinSecond"), "Commands");
  ASSERT_TRUE(slow.running()) << slow.failure();
  ASSERT_TRUE(answering.running()) << answering.failure();
  const std::size_t mark = importMark();
  vessory::CallOutcome firstOutcome;
  LONG firstDone = 0;
  auto first = [&] {
    firstOutcome = callDDE(slow.service(), slow.topic(), "First");
    InterlockedExchange(&firstDone, 1);
  };
  const HANDLE firstThread = startThread(first);
  ASSERT_TRUE(slow.waitForRecord("request"));
  expectL(callDDE(answering.service(), answering.topic(), "Second"));
  EXPECT_EQ(0, InterlockedCompareExchange(&firstDone, 0, 0)) << "the second call waited";
  waitPumping({firstThread});
  expectL(firstOutcome);
  EXPECT_TRUE(slow.waitForRecord("answered late"));
  const std::vector<DWORD> ran = instanceThreads(mark);
  ASSERT_EQ(2u, ran.size());
  EXPECT_NE(ran[0], ran[1]) << "both calls on one DDE thread";
  EXPECT_EQ("", instancesNotEnded(mark));
}

// A conversation whose request is never answered holds its DDE thread for
// the request's minute (3 s here; the call beside it gets a deadline of
// 3.25 s); a call from another host thread meanwhile takes another DDE
// thread and is served in its usual time.
TEST_F(KeptThreadTest, StalledConversationHoldsNoOtherCall) {
  DdeServerProcess never(uniqueName("HollinNeverAnswers"), "Commands", "--never");
  DdeServerProcess answering(uniqueName("HollinServedBeside"), "Commands");
  ASSERT_TRUE(never.running()) << never.failure();
  ASSERT_TRUE(answering.running()) << answering.failure();
  const FastTime fast(20);
  vessory::CallOutcome heldOutcome;
  auto held = [&] { heldOutcome = callDDE(never.service(), never.topic(), "Held"); };
  const HANDLE heldThread = startThread(held);
  ASSERT_TRUE(never.waitForRecord("request"));
  const std::size_t mark = importMark();
  const ULONGLONG t0 = GetTickCount64();
  expectL(callDDE(answering.service(), answering.topic(), "Beside"));
  const ULONGLONG took = GetTickCount64() - t0;
  // Usually some tens of milliseconds; bound 1 s.
  EXPECT_LE(took, 2000u) << "the call beside the held one took " << took << " ms";
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(heldThread, 0)) << "the held call ended first";
  expectInstanceStoredAndEnded(mark);
  waitPumping({heldThread});
  expectL(heldOutcome);
  const std::vector<ServerRecord> traffic = answering.takeTraffic();
  SCOPED_TRACE(describeTraffic(traffic));
  EXPECT_TRUE(hasRecord(traffic, "request"));
}

// A server whose conversation window is destroyed, or whose process ends,
// while the request waits: the call answers "L" by its next check of the
// window, not after the request's minute, and its DDE thread is free again
// at once. (A window destroyed posts its terminate under Wine, which ends
// the request within some tens of milliseconds; a process killed posts
// nothing, and the check finds it.) hollin's time runs kSlow times slower,
// so that a check half as slow again would be seen.
TEST_F(KeptThreadTest, PartnerGoneDuringTheRequestEndsTheCallAtTheNextCheck) {
  constexpr unsigned kSlow = 8;
  struct Case {
    const char* what;
    const char* behaviour;
    bool killed;  // TerminateProcess once the request is in
  };
  const Case cases[] = {
      {"its window destroyed", "--vanish", false},
      {"its process ended", "--never", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DdeServerProcess server(uniqueName("HollinGone"), "Commands", c.behaviour);
    ASSERT_TRUE(server.running()) << server.failure();
    const std::size_t mark = importMark();
    vessory::CallOutcome outcome;
    ULONGLONG took = 0;
    {
      const SlowTime slow(kSlow);
      auto call = [&] {
        const ULONGLONG t0 = GetTickCount64();
        outcome = callDDE(server.service(), server.topic(), "Orphaned");
        took = GetTickCount64() - t0;
      };
      const HANDLE caller = startThread(call);
      EXPECT_TRUE(server.waitForRecord(c.killed ? "request" : "vanished"));
      if (c.killed) server.stop();
      waitPumping({caller});
      // The first check comes kPartnerCheckMs of hollin's time after the
      // request went out; bound that, plus max(1 s, 25 %).
      const ULONGLONG bound = kPartnerCheckMs * kSlow;
      EXPECT_LE(took, bound + std::max<ULONGLONG>(1000, bound / 4))
          << "the call took " << took << " ms";
      expectL(outcome);
      // The request's minute, kSlow times longer here, is not waited out.
      EXPECT_TRUE(waitForInstancesEnded(mark)) << instancesNotEnded(mark);
    }
    expectInstanceStoredAndEnded(mark);
  }
}

// The message-only windows of a thread (FindWindowEx under HWND_MESSAGE).
std::vector<HWND> messageOnlyWindowsOfThread(DWORD thread) {
  std::vector<HWND> out;
  for (HWND w = FindWindowExA(HWND_MESSAGE, nullptr, nullptr, nullptr); w;
       w = FindWindowExA(HWND_MESSAGE, w, nullptr, nullptr))
    if (GetWindowThreadProcessId(w, nullptr) == thread) out.push_back(w);
  return out;
}

// What a call held by its conversation leaves: its DDEML windows are on
// hollin's thread, not the caller's (a host's browser window thread owns
// none of them); once the call has returned, none at all, message-only
// windows included.
TEST_F(KeptThreadTest, WindowsOfAHeldCallAreOnHollinsThreadAndGoneAfterIt) {
  DdeServerProcess never(uniqueName("HollinHeldWindows"), "Commands", "--never");
  ASSERT_TRUE(never.running()) << never.failure();
  const FastTime fast(60);
  const std::size_t mark = importMark();
  DWORD callerThread = 0;
  vessory::CallOutcome outcome;
  auto held = [&] {
    callerThread = GetCurrentThreadId();
    outcome = callDDE(never.service(), never.topic(), "Held");
  };
  const HANDLE caller = startThread(held);
  ASSERT_TRUE(never.waitForRecord("request"));
  const std::vector<DWORD> ran = instanceThreads(mark);
  ASSERT_EQ(1u, ran.size());
  EXPECT_NE(callerThread, ran[0]);
  EXPECT_TRUE(windowsOfThread(callerThread).empty()) << "a window on the host's thread";
  EXPECT_FALSE(windowsOfThread(ran[0]).empty()) << "the conversation's windows";
  waitPumping({caller});
  expectL(outcome);
  EXPECT_TRUE(waitForInstancesEnded(mark)) << instancesNotEnded(mark);
  // The thread may still be between ending the instance and its windows.
  EXPECT_TRUE(vessory::pollUntil(
      [&] { return windowsOfThread(ran[0]).empty() && messageOnlyWindowsOfThread(ran[0]).empty(); },
      std::chrono::seconds(2), std::chrono::milliseconds(20)))
      << "a window left after the call";
}

// Private bytes from call 10 to call 100 of a server answering 1 MB: what
// hollin's calls add is at most what a plain client's add, plus 1 MB. Wine
// keeps every answer (about 1 MB a call, for both), and now and then reuses
// the room of one (one side then grows by 1 MB less): each side runs twice,
// in turn, and hollin's smaller growth is held against the plain client's
// larger one.
TEST_F(KeptThreadTest, MemoryGrowsAsAPlainClientsOverNinetyCalls) {
  DdeServerProcess big(uniqueName("HollinMegabyte"), "Commands", "--size 1048576");
  ASSERT_TRUE(big.running()) << big.failure();
  auto growth = [](const auto& request) {
    std::size_t at10 = 0;
    for (int call = 1; call <= 100; ++call) {
      request();
      if (call == 10) at10 = privateBytes();
    }
    return std::ptrdiff_t(privateBytes()) - std::ptrdiff_t(at10);
  };
  auto hollinCall = [&] {
    const vessory::CallOutcome outcome = callDDE(big.service(), big.topic(), "Megabyte");
    vessory::disposeResult(outcome);
  };
  auto plainCall = [&] { plainDdeRequest(big.service(), big.topic(), "Megabyte"); };
  std::ptrdiff_t hollinGrowth = PTRDIFF_MAX, plainGrowth = 0;
  for (int run = 0; run < 2; ++run) {
    hollinGrowth = std::min(hollinGrowth, growth(hollinCall));
    plainGrowth = std::max(plainGrowth, growth(plainCall));
  }
  EXPECT_LE(hollinGrowth, plainGrowth + (1 << 20))
      << "hollin grew by " << hollinGrowth << " bytes, a plain client by " << plainGrowth;
}

}  // namespace
}  // namespace hollin_test
