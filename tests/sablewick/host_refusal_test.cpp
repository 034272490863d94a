// A result the host stops taking part way: the statement procedures stop at
// the first allocation the host refuses, and answer false with "Error
// allocating return buffer", on every form.
#include <string>
#include <vector>

#include "support.h"

namespace sablewick_test {
namespace {

using vessory::Argument;
using vessory::CallOutcome;

// 20 000 rows of two values, made by SQLite itself.
constexpr char kRows[] =
    "with recursive c(x) as (select 1 union all select x + 1 from c where x < 20000) "
    "select x, 'name' || x from c";

class HostRefusalTest : public SablewickTest {
 protected:
  void SetUp() override {
    SablewickTest::SetUp();
    setLimit(sqliteBackend().dataSource, 2);
  }
};

TEST_F(HostRefusalTest, AStatementStopsAtTheFirstAllocationTheHostRefuses) {
  struct Case {
    const char* what;
    const char* procedure;
    const char* form;
  };
  const Case cases[] = {{"Execute lists", "Execute", "lists"},
                        {"Execute records", "Execute", "records"},
                        {"Execute text", "Execute", "text"},
                        {"ReturnText", "ReturnText", ""}};
  const Backend& b = sqliteBackend();
  // Budgets that run out at different allocations of a row.
  const std::size_t budgets[] = {4 * 1024 + 7, 16 * 1024, 64 * 1024 + 333};
  for (const Case& c : cases)
    for (const std::size_t budget : budgets) {
      SCOPED_TRACE(c.what + (" with " + std::to_string(budget) + " bytes"));
      const std::vector<std::string> args = {b.dataSource, "", "", kRows, c.form, ",", "\n"};
      // Warm: the entry exists, so the budget meets the rows alone.
      vessory::disposeResult(callText(c.procedure, args));
      const std::size_t handles = host().liveHandles();
      // Room for some rows, then every allocation refused.
      host().faults().allocationBudget = host().heldBytes() + budget;
      std::vector<Argument> texts;
      for (const std::string& a : args) texts.push_back(Argument::Text(a));
      const CallOutcome o = library().call(c.procedure, texts);
      host().faults().allocationBudget = 0;
      EXPECT_FALSE(o.ok());
      EXPECT_EQ("Error allocating return buffer", o.errorText);
      EXPECT_EQ(1u, o.exhaustions) << "the statement ran on after the host refused" << o.problemText();
      vessory::disposeResult(o);
      EXPECT_EQ(handles, host().liveHandles()) << "handles left behind";
    }
}

}  // namespace
}  // namespace sablewick_test
