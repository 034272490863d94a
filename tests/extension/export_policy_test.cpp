// The export policy: what a procedure answers when an exception ends its
// body, each kind with its own text, and a body that cannot throw called
// straight.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "extension/export_policy.h"

namespace {

template <class Escape>
HostBool throwing(ProcCallBlock* block, const HostServices*) {
  block->resultValue = 7;  // set before the escape: the answer still says false
  throw Escape("the caller's secret text");
}

HostBool throwingBadAlloc(ProcCallBlock*, const HostServices*) { throw std::bad_alloc(); }
HostBool throwingInt(ProcCallBlock*, const HostServices*) { throw 3; }
HostBool answeringTrue(ProcCallBlock*, const HostServices*) noexcept { return 1; }

TEST(ExportPolicy, EachEscapeKindHasItsOwnAnswer) {
  struct Case {
    const char* what;
    HostBool (*procedure)(ProcCallBlock*, const HostServices*);
    const char* errorText;
  };
  const Case cases[] = {
      {"out of memory", extension::answerProcedure<throwingBadAlloc>,
       "Error allocating working memory"},
      {"a standard exception", extension::answerProcedure<throwing<std::runtime_error>>,
       "Unexpected internal error"},
      {"a logic error", extension::answerProcedure<throwing<std::out_of_range>>,
       "Unexpected internal error"},
      {"something that is no exception class", extension::answerProcedure<throwingInt>,
       "Unexpected internal error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcCallBlock block{};
    EXPECT_EQ(0, c.procedure(&block, nullptr));
    EXPECT_STREQ(c.errorText, block.errorText) << "the what() text must not be shown";
  }
}

TEST(ExportPolicy, ABodyThatCannotThrowAnswersAsItIs) {
  ProcCallBlock block{};
  EXPECT_EQ(1, extension::answerProcedure<answeringTrue>(&block, nullptr));
  EXPECT_STREQ("", block.errorText);
}

}  // namespace
