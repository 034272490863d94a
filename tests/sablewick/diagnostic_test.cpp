// A diagnostic record as a value: its "{error}" line and the lost-connection
// verdict, apart from reading it.
#include <cstring>
#include <string>

#include "error_text.h"
#include "support.h"

namespace sablewick_test {
namespace {

TEST(Diagnostic, TheLineAndTheVerdictFollowTheRecord) {
  struct Case {
    const char* what;
    SQLRETURN rc;
    const char* state;
    SQLINTEGER native;
    const char* message;
    const char* line;
    bool lost;
  };
  // The first rows hold a record that was read, and rc only has to be one of the two successes.
  // The last four hold an rc for a failed read, which picks the text and is never a lost
  // connection. 08S02 shows that the whole state is compared, not its first characters.
  const Case cases[] = {
      {"a record", SQL_SUCCESS, "42S02", 7, "no table",
       "{error} STATE=42S02, CODE=7, MSG=no table\n", false},
      {"with info, negative code", SQL_SUCCESS_WITH_INFO, "HY000", -1, "x",
       "{error} STATE=HY000, CODE=-1, MSG=x\n", false},
      {"link failure", SQL_SUCCESS, "08S01", 2013, "gone",
       "{error} STATE=08S01, CODE=2013, MSG=gone\n", true},
      {"general warning", SQL_SUCCESS, "01000", 0, "", "{error} STATE=01000, CODE=0, MSG=\n", true},
      {"not connected", SQL_SUCCESS, "08003", 0, "m", "{error} STATE=08003, CODE=0, MSG=m\n", true},
      {"backend terminated", SQL_SUCCESS, "57P01", 35, "t", "{error} STATE=57P01, CODE=35, MSG=t\n",
       true},
      {"idle session ended", SQL_SUCCESS, "57P05", 0, "i", "{error} STATE=57P05, CODE=0, MSG=i\n",
       true},
      {"a lost state's neighbour", SQL_SUCCESS, "08S02", 0, "n",
       "{error} STATE=08S02, CODE=0, MSG=n\n", false},
      {"invalid handle", SQL_INVALID_HANDLE, "", 0, "",
       "{error} SQLERROR () had invalid handle, RC=-2", false},
      {"no access", SQL_ERROR, "", 0, "", "{error} SQLERROR () couldn't access text, RC=-1", false},
      {"no text", SQL_NO_DATA_FOUND, "", 0, "", "{error} SQLERROR () couldn't find text, RC=100",
       false},
      {"unknown code", 5, "", 0, "", "{error} SQLERROR () unknown return code, RC=5", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sablewick::Diagnostic d;
    d.rc = c.rc;
    std::strcpy(d.state, c.state);
    d.native = c.native;
    std::strcpy(d.message, c.message);
    char line[sablewick::kDiagnosticLine];
    sablewick::format(d, line, sizeof line);
    // Wrapped in a string so that the characters are compared, not two pointers.
    EXPECT_EQ(c.line, std::string(line));
    EXPECT_EQ(c.lost, sablewick::isLostConnection(d));
  }
  // The longest message the driver manager hands over fits whole.
  sablewick::Diagnostic longest;
  longest.rc = SQL_SUCCESS;
  std::strcpy(longest.state, "HY000");
  // Written as a difference because 2147483648 does not fit in a 32-bit int before the minus
  // applies.
  longest.native = -2147483647 - 1;
  // The last byte is left alone and must already be zero from the record's initialisation, or the
  // text would have no end.
  std::memset(longest.message, 'm', sizeof longest.message - 1);
  char line[sablewick::kDiagnosticLine];
  sablewick::format(longest, line, sizeof line);
  // The prefix is 43 characters, so the line is 43 + 2047 + 1 = 2091 long and needs a buffer of at
  // least 2092 with its NUL.
  EXPECT_EQ("{error} STATE=HY000, CODE=-2147483648, MSG=" + std::string(2047, 'm') + "\n",
            std::string(line));
}

}  // namespace
}  // namespace sablewick_test
