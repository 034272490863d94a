// hollin as the host loads it: the descriptor resource to the byte, and the
// export table against it.
#include <string>
#include <vector>

#include "hollin_fixture.h"

namespace hollin_test {
namespace {

using ProcinfoTest = HollinTest;

TEST_F(ProcinfoTest, ResourceHoldsTheTwoLinesAndEndsInThreeNuls) {
  ASSERT_TRUE(hollin().loaded());
  const std::string comment = "; This is a comment to describe your library";
  const std::string procedure = "SSSS" + std::string(7, ' ') + "DDEExecute" + std::string(10, ' ') +
                                ";Execute some DDE in a given .exe";
  std::string want = comment + '\0' + procedure + '\0' + '\0' + '\0';
  ASSERT_EQ(112u, want.size());
  ASSERT_EQ(31u, procedure.find(';'));

  const std::vector<std::uint8_t>& bytes = hollin().procinfoBytes();
  EXPECT_EQ(want, std::string(bytes.begin(), bytes.end()));
}

TEST_F(ProcinfoTest, ListsDdeExecuteWithItsLettersAndCaption) {
  const auto& procedures = hollin().procedures();
  ASSERT_EQ(1u, procedures.size());
  EXPECT_EQ("SSSS", procedures[0].letters);
  EXPECT_EQ("DDEExecute", procedures[0].name);
  EXPECT_EQ("Execute some DDE in a given .exe", procedures[0].caption);
}

TEST_F(ProcinfoTest, ExportsExactlyTheListedProcedures) {
  std::vector<std::string> listed;
  for (const auto& p : hollin().procedures()) listed.push_back(p.name);
  EXPECT_EQ(listed, hollin().exportedNames()) << "no decorated or extra exports";
}

}  // namespace
}  // namespace hollin_test
