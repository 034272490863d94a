// A server that never answers: the request waits out its time-out of a
// minute, and the call still gives "L". Run as a test of its own (label
// slow).
#include "hollin_fixture.h"

namespace hollin_test {
namespace {

using SlowRequestTest = HollinTest;

TEST_F(SlowRequestTest, UnansweredRequestTimesOutAndStillGivesL) {
  callOwnServer("--never", "Never answered", true);
}

}  // namespace
}  // namespace hollin_test
