// A server that never answers: the request waits out its time-out of a
// minute, and the call still gives "L". Run as a test of its own (label
// slow).
#include "dde_server_process.h"
#include "hollin_fixture.h"

namespace hollin_test {
namespace {

using SlowRequestTest = HollinTest;

TEST_F(SlowRequestTest, UnansweredRequestTimesOutAndStillGivesL) {
  DdeServerProcess silent(uniqueName("HollinSilent"), "Commands", "--never");
  ASSERT_TRUE(silent.running()) << silent.failure();
  expectL(callDDE(silent.service(), silent.topic(), "Never answered"));
  EXPECT_TRUE(instanceEnded(storedInstance()));

  const std::vector<ServerRecord> seen = silent.records();
  SCOPED_TRACE(describeTraffic(seen));
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ("request", seen[1].kind);
  EXPECT_EQ("Never answered", seen[1].item);
}

}  // namespace
}  // namespace hollin_test
