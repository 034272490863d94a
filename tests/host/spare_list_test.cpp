// The list the host keeps from the last one freed, for the next newList: a
// list made from it is a new list in every way a caller can see, freeing a
// list frees everything it held however its items nest, and the budget
// holds for it as for a list made anew.
#include "extension/routines.h"
#include "vessory/testing.h"

using namespace vessory;
using extension::makeHostString;

namespace {

class SpareList : public HostTest {
 protected:
  const HostServices* h = services();
  RootRef root = h->getCurrentRoot();

  HostValue newList(bool record) {
    HostValue list{0, 0};
    h->newList(root, &list, record ? 1 : 0);
    return list;
  }
  // A record of a text, a long and a list holding a record of its own.
  HostValue nestedRecord() {
    HostValue inner = newList(true);
    const HostValue t = host().text("deep");
    const HostString n = makeHostString("leaf");
    h->addListItem(root, &inner, &n, &t);
    host().dispose(t);
    HostValue middle = newList(false);
    h->addListItem(root, &middle, nullptr, &inner);
    h->disposeValue(root, &inner);
    HostValue outer = newList(true);
    const HostValue text = host().text("v");
    const HostValue number{kTypeLong, 7};
    const HostString a = makeHostString("a"), b = makeHostString("b"), c = makeHostString("c");
    h->addListItem(root, &outer, &a, &text);
    h->addListItem(root, &outer, &b, &number);
    h->addListItem(root, &outer, &c, &middle);
    host().dispose(text);
    h->disposeValue(root, &middle);
    return outer;
  }
};

// Whatever kind and contents the freed list had, the next list is empty, of
// the kind asked for, under a number never given before; the freed list's
// number names nothing, and nothing it held is left.
TEST_F(SpareList, AListMadeAfterOneWasFreedIsNewInEverything) {
  const std::size_t held = host().heldBytes();
  for (const bool record : {false, true}) {
    SCOPED_TRACE(record ? "a record after a record" : "a plain list after a record");
    HostValue freed = nestedRecord();
    const ValueHandle freedNumber = freed.contents;
    h->disposeValue(root, &freed);
    EXPECT_EQ(0u, host().liveHandles()) << "an item of the freed list is left";
    EXPECT_EQ(held, host().heldBytes());

    HostValue made = newList(record);
    ASSERT_NE(0u, made.contents);
    EXPECT_GT(made.contents, freedNumber) << "a number given again";
    EXPECT_EQ(record, host().isRecord(made.contents));
    EXPECT_EQ(0u, host().itemCount(made.contents));
    EXPECT_EQ(record ? "{}" : "[]", host().describe(made));
    const HostValue t = host().text("x");
    h->addListItem(root, &made, nullptr, &t);
    host().dispose(t);
    EXPECT_EQ(record ? "{: \"x\"}" : "[\"x\"]", host().describe(made));

    std::uint32_t count = 99;
    EXPECT_EQ(0, h->getListSize(root, &freed, &count));
    const std::vector<std::string> problems = host().takeProblems();
    ASSERT_EQ(1u, problems.size());
    EXPECT_NE(std::string::npos, problems[0].find(std::to_string(freedNumber))) << problems[0];
    h->disposeValue(root, &made);
    EXPECT_EQ(0u, host().liveHandles());
    EXPECT_EQ(held, host().heldBytes());
  }
}

// A list kept from a free is taken against the budget as a new list's
// memory would be: with the budget spent, newList answers an empty value
// and the exhaustion is counted; with room again it succeeds.
TEST_F(SpareList, TheBudgetHoldsForAListMadeFromTheSpare) {
  HostValue freed = newList(false);
  h->disposeValue(root, &freed);
  const std::size_t held = host().heldBytes();
  const std::uint64_t exhausted = host().exhaustions();
  host().faults().allocationBudget = held + 1;
  HostValue refused = newList(false);
  EXPECT_EQ(0u, refused.contents);
  EXPECT_LT(exhausted, host().exhaustions());
  EXPECT_EQ(held, host().heldBytes());
  const std::vector<std::string> problems = host().takeProblems();
  ASSERT_EQ(1u, problems.size());
  EXPECT_NE(std::string::npos, problems[0].find("ran out of memory")) << problems[0];
  host().faults().allocationBudget = 0;
  HostValue made = newList(false);
  EXPECT_TRUE(host().isList(made.contents));
  h->disposeValue(root, &made);
}

}  // namespace
