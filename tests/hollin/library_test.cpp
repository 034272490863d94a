// hollin as the host parses its descriptor (the bytes themselves and the
// export table are checked with the other libraries' in the host's tests).
#include <string>
#include <vector>

#include "hollin_fixture.h"

namespace hollin_test {
namespace {

using ProcinfoTest = HollinTest;

TEST_F(ProcinfoTest, ListsDdeExecuteWithItsLettersAndCaption) {
  const auto& procedures = hollin().procedures();
  ASSERT_EQ(1u, procedures.size());
  EXPECT_EQ("SSSS", procedures[0].letters);
  EXPECT_EQ("DDEExecute", procedures[0].name);
  EXPECT_EQ("Execute some DDE in a given .exe", procedures[0].caption);
}

}  // namespace
}  // namespace hollin_test
