// A diagnostic record as a value: its "{error}" line, the lost-connection
// verdict and the broken-connection verdict, apart from reading it.
#include <cstring>
#include <string>

#include "error_text.h"
#include "support.h"

namespace sablewick_test {
namespace {

// Both texts are copied without a length check, so a state or message passed in must fit its array
// in Diagnostic together with the terminating zero.
sablewick::Diagnostic record(SQLRETURN rc, const char* state, SQLINTEGER native,
                             const char* message = "") {
  sablewick::Diagnostic d;
  d.rc = rc;
  std::strcpy(d.state, state);
  d.native = native;
  std::strcpy(d.message, message);
  return d;
}

// The return code here is that of reading the record, not of the call that failed. With
// SQL_SUCCESS or SQL_SUCCESS_WITH_INFO the line is built from state, number and message and ends
// in a newline. With any other code those fields are left out, and the line names the code and has
// no newline, such as RC=5 for an unknown one.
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
  // The lost verdict compares whole states, not classes: 08S01 and 08003 count, while 08S02 does
  // not, though the broken verdict further down accepts it. The number is not needed, as 01000
  // with 0 is lost too.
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
    const sablewick::Diagnostic d = record(c.rc, c.state, c.native, c.message);
    char line[sablewick::kDiagnosticLine];
    sablewick::format(d, line, sizeof line);
    EXPECT_EQ(c.line, std::string(line));
    EXPECT_EQ(c.lost, sablewick::isLostConnection(d));
  }
  // The longest message the driver manager hands over fits whole.
  sablewick::Diagnostic longest;
  // The fill below stops one byte short of the array, so the terminating zero has to come from
  // Diagnostic's own initialisation.
  longest.rc = SQL_SUCCESS;
  std::strcpy(longest.state, "HY000");
  // The lowest 32-bit value gives the longest number, 11 characters with its sign. It is written
  // as a subtraction because 2147483648 does not fit a 32-bit signed type before the minus is
  // applied.
  longest.native = -2147483647 - 1;
  std::memset(longest.message, 'm', sizeof longest.message - 1);
  char line[sablewick::kDiagnosticLine];
  sablewick::format(longest, line, sizeof line);
  // The 2047 pins the size of the message array at 2048 with its zero, and equality shows that
  // kDiagnosticLine leaves room for the longest message, its prefix and the newline.
  EXPECT_EQ("{error} STATE=HY000, CODE=-2147483648, MSG=" + std::string(2047, 'm') + "\n",
            std::string(line));
}

TEST(Diagnostic, ABrokenConnectionIsToldByItsStateClassOrByTheMariaDbNumber) {
  struct Case {
    const char* what;
    SQLRETURN rc;
    const char* state;
    SQLINTEGER native;
    bool broken;
  };
  // Either field is enough by itself: 08S02 with 0 is broken by its state, 42000 with 2014 by its
  // number. The neighbours (09000, 42S08, HY011, 2005, 2015) catch a comparison that is too loose.
  // Neither field counts unless a record was read: 2014 under SQL_NO_DATA_FOUND is not broken.
  const Case cases[] = {
      {"link failure", SQL_SUCCESS, "08S01", 0, true},
      {"any state of class 08", SQL_SUCCESS, "08S02", 0, true},
      {"connection not open", SQL_SUCCESS_WITH_INFO, "08003", 0, true},
      {"connect refused", SQL_SUCCESS, "08001", 0, true},
      {"general warning", SQL_SUCCESS, "01000", 0, true},
      {"backend terminated", SQL_SUCCESS, "57P01", 0, true},
      {"function sequence, ODBC 2", SQL_SUCCESS, "S1010", 0, true},
      {"function sequence, ODBC 3", SQL_SUCCESS, "HY010", 0, true},
      {"time-out, ODBC 2", SQL_SUCCESS, "S1T00", 0, true},
      {"time-out, ODBC 3", SQL_SUCCESS, "HYT00", 0, true},
      {"server gone", SQL_SUCCESS, "HY000", 2006, true},
      {"lost during a query", SQL_SUCCESS, "S1000", 2013, true},
      {"commands out of sync", SQL_SUCCESS, "S1000", 2014, true},
      {"out of sync under a syntax state", SQL_SUCCESS, "42000", 2014, true},
      {"a neighbour of 2014", SQL_SUCCESS, "S1000", 2015, false},
      {"a neighbour of 2006", SQL_SUCCESS, "HY000", 2005, false},
      {"a class next to 08", SQL_SUCCESS, "09000", 0, false},
      {"08 later in the state", SQL_SUCCESS, "42S08", 0, false},
      {"a function sequence neighbour", SQL_SUCCESS, "HY011", 0, false},
      {"connection time-out", SQL_SUCCESS, "HYT01", 0, true},
      {"no table", SQL_SUCCESS, "42S02", 1146, false},
      {"duplicate key", SQL_SUCCESS, "23000", 1062, false},
      {"serialisation failure", SQL_SUCCESS, "40001", 0, false},
      {"no diagnostic at all", SQL_NO_DATA_FOUND, "", 2014, false},
      {"SQLError failed", SQL_ERROR, "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The message stays empty in these cases, so the verdict has to come from return code, state
    // and number alone.
    EXPECT_EQ(c.broken, sablewick::isBrokenConnection(record(c.rc, c.state, c.native)));
  }
}

}  // namespace
}  // namespace sablewick_test
