// Peers that hold a call up: a server that never answers its request, one
// that stalls before it answers anything, and one whose windows never
// answer at all. Each call answers "L" by its deadline whatever they do;
// its DDE thread, left to finish on its own, sends nothing once the call
// has answered, ends its instance, and lets go of the DLL once it has
// waited in vain for another call. Where a
// deadline or time-out is to pass, the library's time runs kSpeed times
// faster (FastTime): the minute's time-out passes in 3 s, the 65-second
// deadline in about 3.3 s. A program whose windows never answer stalls
// every DDEML broadcast of its wineserver, so CTest runs these cases alone.
#include <algorithm>
#include <string>
#include <vector>

#include "dde_imports.h"
#include "dde_server_process.h"
#include "hollin_fixture.h"
#include "vessory/polling.h"

namespace hollin_test {
namespace {

constexpr unsigned kSpeed = 20;
constexpr DWORD kRequestTimeoutMs = 60000;
constexpr DWORD kCallDeadlineMs = 65000;

// The time-outs of that kind asked for since the mark, on that thread (0:
// any).
std::vector<DWORD> timeoutsAsked(std::size_t mark, ImportCall::Kind kind, DWORD thread = 0) {
  std::vector<DWORD> out;
  for (const ImportCall& c : importCallsSince(mark))
    if (c.kind == kind && (thread == 0 || c.thread == thread)) out.push_back(c.value);
  return out;
}

// The first wait of the calling thread is for its deadline, counted from
// the call's start: more than the request's minute, at most the deadline.
void expectDeadlineWait(std::size_t mark) {
  const std::vector<DWORD> waits = timeoutsAsked(mark, ImportCall::kWait, GetCurrentThreadId());
  ASSERT_FALSE(waits.empty());
  EXPECT_GT(waits[0], kRequestTimeoutMs);
  EXPECT_LE(waits[0], kCallDeadlineMs);
}

using StalledPeerTest = HollinTest;

// A request the server leaves unanswered, or answers only after the
// request's minute: the call gives "L" at the time-out, its instance ended;
// the late answer goes to a conversation that is gone.
TEST_F(StalledPeerTest, RequestUnansweredWithinItsMinuteTimesOutAndStillGivesL) {
  struct Case {
    const char* what;
    const char* behaviour;
  };
  const Case cases[] = {
      {"never answered", "--never"},
      {"answered after 80 s of the library's time", "--delay 4000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DdeServerProcess server(uniqueName("HollinSlow"), "Commands", c.behaviour);
    ASSERT_TRUE(server.running()) << server.failure();
    const std::size_t mark = importMark();
    {
      const FastTime fast(kSpeed);
      expectL(callDDE(server.service(), server.topic(), "Unanswered"));
    }
    EXPECT_EQ(std::vector<DWORD>{kRequestTimeoutMs}, timeoutsAsked(mark, ImportCall::kTransaction));
    expectDeadlineWait(mark);
    // Under FastTime the deadline's margin over the time-out shrinks to a
    // quarter of a second: on a loaded machine the call may answer at its
    // deadline while its thread is still ending the timed-out instance.
    EXPECT_TRUE(waitForInstancesEnded(mark)) << instancesNotEnded(mark);
    expectInstanceStoredAndEnded(mark);
    const std::vector<ServerRecord> seen = server.records();
    SCOPED_TRACE(describeTraffic(seen));
    EXPECT_TRUE(hasRecord(seen, "request"));
    EXPECT_FALSE(hasRecord(seen, "answered late")) << "the call did not wait for the answer";
    if (std::string(c.behaviour) != "--never") {
      EXPECT_TRUE(server.waitForRecord("answered late"));
    }
  }
}

// A server whose window does not answer DdeConnect's broadcast for a while:
// served as usual when it wakes within the deadline; past it, the call has
// answered and the thread, connected at last, hangs up without a request.
TEST_F(StalledPeerTest, ServerThatStallsIsServedOnlyWithinTheDeadline) {
  struct Case {
    const char* what;
    const char* behaviour;
    bool fast;  // the deadline passes while the server sleeps
  };
  const Case cases[] = {
      {"awake within the deadline", "--stall 1000", false},
      {"asleep past the deadline", "--stall 5000", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DdeServerProcess server(uniqueName("HollinStalls"), "Commands", c.behaviour);
    ASSERT_TRUE(server.running()) << server.failure();
    std::vector<ServerRecord> seen;
    const std::size_t mark = importMark();
    {
      const FastTime fast(c.fast ? kSpeed : 1);
      expectL(callDDE(server.service(), server.topic(), "Late"));
      seen = server.records();
    }
    expectDeadlineWait(mark);
    if (!c.fast) {
      SCOPED_TRACE(describeTraffic(seen));
      EXPECT_TRUE(hasRecord(seen, "request"));
      expectInstanceStoredAndEnded(mark);
      continue;
    }
    EXPECT_TRUE(seen.empty()) << "the call answered while the server slept";
    EXPECT_TRUE(server.waitForRecord("disconnect"));
    EXPECT_TRUE(waitForInstancesEnded(mark)) << instancesNotEnded(mark);
    const std::vector<ServerRecord> later = server.records();
    SCOPED_TRACE(describeTraffic(later));
    EXPECT_TRUE(hasRecord(later, "connect"));
    EXPECT_FALSE(hasRecord(later, "request")) << "nothing is sent once the call has answered";
  }
}

// The call returns at its deadline while the thread is still held in
// DdeConnect; the thread keeps the DLL loaded after the host let go of it,
// and unloads it as it ends, once it has waited in vain for another call. A copy of the DLL, loaded
// by this case alone, shows when that happens.
TEST_F(StalledPeerTest, WindowThatNeverAnswersHoldsTheCallNoLongerThanItsDeadline) {
  DdeServerProcess stalled(uniqueName("HollinNeverPumps"), "Commands", "--stall forever");
  ASSERT_TRUE(stalled.running()) << stalled.failure();
  char temp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, temp);
  const std::string copyName = "hollin_copy" + std::to_string(GetCurrentProcessId()) + ".dll";
  const std::string copyPath = std::string(temp) + copyName;
  ASSERT_TRUE(CopyFileA(besideThisProgram("hollin.dll").c_str(), copyPath.c_str(), FALSE));

  const std::size_t mark = importMark();
  const FastTime fast(kSpeed);
  {
    const vessory::Library copy(copyPath);
    ASSERT_TRUE(copy.loaded());
    watchImports(copy.module());
    using vessory::Argument;
    const ULONGLONG t0 = GetTickCount64();
    expectL(checked(
        copy.call("DDEExecute", {Argument::Text(stalled.service()), Argument::Text(stalled.topic()),
                                 Argument::Text("Never sent")})));
    // The deadline in real time, plus max(1 s, 25 %).
    const ULONGLONG took = GetTickCount64() - t0, bound = kCallDeadlineMs / kSpeed;
    EXPECT_LE(took, bound + std::max<ULONGLONG>(1000, bound / 4))
        << "the call took " << took << " ms";
  }
  expectDeadlineWait(mark);
  EXPECT_NE(nullptr, GetModuleHandleA(copyName.c_str()))
      << "the conversation thread, still in DdeConnect, keeps the DLL loaded";
  EXPECT_FALSE(instancesNotEnded(mark).empty()) << "its instance lives on with it";

  // The broadcast goes on and finds no server; the thread, free again,
  // waits its 10 s for another call (half a second here) and ends.
  stalled.stop();
  EXPECT_TRUE(vessory::pollUntil([&] { return GetModuleHandleA(copyName.c_str()) == nullptr; },
                                 std::chrono::seconds(30)))
      << "the thread ends and unloads the DLL";
  EXPECT_EQ("", instancesNotEnded(mark));
  DeleteFileA(copyPath.c_str());
}

}  // namespace
}  // namespace hollin_test
