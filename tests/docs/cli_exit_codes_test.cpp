// vessory.exe's exit codes: false answers, error results, host problems
// and a dialog closed after its time-out.
#include <gtest/gtest.h>

#include <string>

#include "cli_support.h"

namespace cli_test {
namespace {

TEST(CommandLine, ExitCodesTellWhatHappened) {
  // With --fail-on-error a text counts as failed when a line begins with {error}, and a lone CR is
  // enough to begin a line: "rows\r{error} STATE=08S01" gives 4, while "no {error} here" gives 0.
  // In a list one such item is enough. The option changes only the exit code; the printed result
  // stays the same.
  const Case cases[] = {
      {"a false answer is printed, exit 0 without the option",
       {"call", "faulty.dll", "failWithText"},
       0,
       "false: Error allocating topicStr buffer\n",
       ""},
      {"a false answer with --fail-on-error",
       {"call", "faulty.dll", "failWithText", "--fail-on-error"},
       4,
       "false: Error allocating topicStr buffer\n",
       ""},
      {"an {error} line in a text result",
       {"call", "faulty.dll", "echoBytes", "--fail-on-error", "--", "rows\r{error} STATE=08S01"},
       4,
       "rows\r{error} STATE=08S01\n",
       ""},
      {"a text ending in COM ERROR!",
       {"call", "faulty.dll", "echoBytes", "--fail-on-error", "--", "Syntax error COM ERROR!"},
       4,
       "Syntax error COM ERROR!\n",
       ""},
      {"an error item in a list result",
       {"call", "faulty.dll", "copyItems", "--fail-on-error", "--", "x", "@[1,{error} late]"},
       4,
       "[\"1\", \"{error} late\"]\n",
       ""},
      {"a result that only mentions an error",
       {"call", "faulty.dll", "echoBytes", "--fail-on-error", "--", "no {error} here"},
       0,
       "no {error} here\n",
       ""},
      {"the usage text without a command", {}, 2, "", "usage:"},
  };
  for (const Case& c : cases) check(c);

  SCOPED_TRACE("host problems beat a failed call: the smallest nonzero code");
  // failWithText alone would give 4 and the leaked handle gives 1, so 1 is expected. The second
  // call's answer must still be printed: a host problem in the first call does not stop the line.
  const Outcome r = vessory(
      {"call", "faulty.dll", "leakHandle", "--fail-on-error", "::", "faulty.dll", "failWithText"});
  EXPECT_EQ(1u, r.exitCode);
  EXPECT_NE(std::string::npos, r.out.find("problem: ")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("false: Error allocating topicStr buffer")) << r.out;
  // Usage that was asked for is a success on standard output, unlike the case without a command
  // above, which exits 2.
  const Outcome help = vessory({"--help"});
  EXPECT_EQ(0u, help.exitCode);
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(0u, help.out.rfind("usage: vessory list", 0)) << help.out;
  EXPECT_EQ("", help.err);
}

// The About box waits for a user; the command line closes it and says so.
TEST(CommandLine, ADialogLeftOpenIsClosedAfterTheTimeOut) {
  // A time-out of 0 keeps the test from waiting. The call still returns its own answer, the 1 on
  // the first line; only the note and exit code 3 tell that the box was closed for it.
  const Outcome r = vessory({"call", "quillet.dll", "shellabout", "--dialog-timeout=0"});
  EXPECT_EQ(3u, r.exitCode) << r.err;
  EXPECT_EQ("1\ndialog closed: \"About Windows\" after 0 s (--dialog-timeout)\n", r.out);
}

}  // namespace
}  // namespace cli_test
