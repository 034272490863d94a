// DDEExecute's failures: each one is false with its message, leaves the
// result fields as they were, and gives back the copies and the DDE
// instance it made.
#include <cstdint>
#include <string>
#include <vector>

#include "dde_server_process.h"
#include "heap_usage.h"
#include "hollin_fixture.h"

namespace hollin_test {
namespace {

constexpr std::uint32_t kSentinel = 0xDEADBEEF;

class FailureTest : public AnsweringServerTest {
 protected:
  // A block for service, topic, item with result fields pre-set, so that a
  // failure can be seen to leave them alone. The texts must outlive it.
  static ProcCallBlock blockFor(const std::string& service, const std::string& topic,
                                const std::string& item) {
    ProcCallBlock block{};
    const std::string* texts[] = {&service, &topic, &item};
    for (int i = 0; i < 3; ++i) {
      block.paramData[i] = std::uint32_t(reinterpret_cast<std::uintptr_t>(texts[i]->data()));
      block.paramLength[i] = std::uint32_t(texts[i]->size());
    }
    block.resultValue = kSentinel;
    block.resultLength = kSentinel;
    return block;
  }

  // A failed call: its message, result fields untouched, no result handle.
  static void expectFailure(const vessory::CallOutcome& outcome, const std::string& message) {
    EXPECT_FALSE(outcome.ok());
    EXPECT_EQ(message, outcome.errorText);
    EXPECT_EQ(kSentinel, outcome.resultValue);
    EXPECT_EQ(kSentinel, outcome.resultLength);
  }
};

// Without a place for the instance number the call stops before any DDE
// traffic, and no instance it started outlives it: without a root none is
// started; an instance whose number the host did not store is ended on its
// thread before the call returns.
TEST_F(FailureTest, HostThatCannotTakeTheInstanceNumberStopsTheCall) {
  struct Case {
    const char* what;
    void (*fault)(vessory::FaultPlan&);
    std::size_t instances;  // started by the call
  };
  const Case cases[] = {
      {"setTableValue fails", [](vessory::FaultPlan& f) { f.failSetTableValue = true; }, 1},
      {"no database root", [](vessory::FaultPlan& f) { f.noCurrentRoot = true; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host().reset();
    const std::string service = server().service(), topic = server().topic(), item = "Never sent";
    ProcCallBlock block = blockFor(service, topic, item);
    c.fault(host().faults());
    const std::size_t mark = importMark();
    expectFailure(checked(hollin().callWithBlock("DDEExecute", block)), "Error calling InitDDE");
    host().faults() = vessory::FaultPlan{};

    EXPECT_FALSE(host().cell(kInstanceCell).has_value());
    EXPECT_EQ(c.instances, instancesStarted(mark).size());
    EXPECT_EQ("", instancesNotEnded(mark));
    EXPECT_TRUE(server().takeTraffic().empty());
  }
}

// The request goes out before the result handle is made; without the
// handle the call fails all the same.
TEST_F(FailureTest, NoMemoryForTheResultFailsAfterTheRequest) {
  const std::string service = server().service(), topic = server().topic(), item = "Sent anyway";
  ProcCallBlock block = blockFor(service, topic, item);
  host().faults().failNewHandleAt = 1;
  const std::size_t mark = importMark();
  expectFailure(checked(hollin().callWithBlock("DDEExecute", block)),
                "Error allocating return buffer");

  const std::vector<ServerRecord> traffic = server().takeTraffic();
  SCOPED_TRACE(describeTraffic(traffic));
  ASSERT_EQ(2u, traffic.size());
  EXPECT_EQ("Sent anyway", traffic[1].item);
  expectInstanceStoredAndEnded(mark);
}

// A parameter length that no copy of length + 4 bytes can hold, the sums
// that wrap around 32 bits included, is reported as no memory for that copy
// and its bytes are not read.
TEST_F(FailureTest, LengthNoCopyCanHoldIsReportedForThatParameter) {
  const char* const messages[] = {"Error allocating exeName buffer",
                                  "Error allocating topicStr buffer",
                                  "Error allocating cmdStr buffer"};
  const std::uint32_t lengths[] = {0xFFFFFFFFu, 0xFFFFFFFDu, 0xFFFFFFFCu, 0xFFFFFFFBu, 0x80000000u};
  for (int index = 0; index < 3; ++index) {
    for (std::uint32_t length : lengths) {
      SCOPED_TRACE("parameter " + std::to_string(index) + ", length " + std::to_string(length));
      const std::string service = server().service(), topic = server().topic(), item = "Item";
      ProcCallBlock block = blockFor(service, topic, item);
      block.paramLength[index] = length;
      expectFailure(checked(hollin().callWithBlock("DDEExecute", block)), messages[index]);
      EXPECT_FALSE(host().cell(kInstanceCell).has_value()) << "stops before InitDDE";
    }
  }
  EXPECT_TRUE(server().takeTraffic().empty());
}

// The three copies live in the C heap, where the host's books cannot see
// them: the heap itself must be back where it was after every path.
TEST_F(FailureTest, CopiesAreFreedOnEveryPath) {
  struct Case {
    const char* what;
    void (*fault)(vessory::FaultPlan&);
    int hugeParameter;  // -1: none
  };
  const Case cases[] = {
      {"request attempted", nullptr, -1},
      {"setTableValue fails", [](vessory::FaultPlan& f) { f.failSetTableValue = true; }, -1},
      {"no database root", [](vessory::FaultPlan& f) { f.noCurrentRoot = true; }, -1},
      {"no result handle", [](vessory::FaultPlan& f) { f.failNewHandleAt = 1; }, -1},
      {"no memory for topicStr", nullptr, 1},
      {"no memory for cmdStr", nullptr, 2},
  };
  // Large enough that one copy kept would stand out from the heap's noise.
  const std::string big(64 * 1024, 'b');
  // The first call of the process leaves DDEML's own state behind.
  vessory::disposeResult(callDDE("HollinWarmUp", "Commands", "Item"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcCallBlock block = blockFor(big, big, big);
    if (c.hugeParameter >= 0) block.paramLength[c.hugeParameter] = 0xFFFFFFFFu;
    const std::size_t before = crtHeapBytesInUse();
    for (int round = 0; round < 3; ++round) {
      host().reset();
      if (c.fault) c.fault(host().faults());
      ProcCallBlock copy = block;
      const vessory::CallOutcome outcome = checked(hollin().callWithBlock("DDEExecute", copy));
      vessory::disposeResult(outcome);
    }
    host().reset();
    const std::size_t after = crtHeapBytesInUse();
    EXPECT_LT(after, before + big.size()) << "heap grew by " << (after - before) << " bytes";
  }
}

}  // namespace
}  // namespace hollin_test
