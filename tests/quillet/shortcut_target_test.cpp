// Joining a LinkInfo's common path suffix to the link object's answer, for
// the answers of every link object: Wine's, which drops the suffix, and
// Windows', which gives the whole target (not reachable through Wine's).
#include <gtest/gtest.h>

#include <string>

#include "shortcut_target.h"

namespace {

// Runs a table of answers, bases and suffixes through wholeshortcuttarget, checking both the
// returned flag and the text left in the buffer. A join is expected only where the answer equals
// the base and does not already end with the suffix; otherwise the answer stays as it is.
TEST(WholeShortcutTarget, JoinsTheSuffixOnlyToTheBaseAlone) {
  struct Case {
    const char* what;
    std::string answer, base, suffix;
    bool fits;
    std::string whole;
  };
  // Puts the joined length at the buffer's edge: 200 + 1 backslash + 58 = 259 leaves one of the
  // 260 bytes for the terminator, while a suffix of 59 makes 260 and is refused.
  const std::string base200(200, 'b');
  const Case cases[] = {
      {"the link object gave the base alone", "C:\\", "C:\\", "dir\\file.txt", true,
       "C:\\dir\\file.txt"},
      {"the link object gave the whole target: kept", "C:\\dir\\file.txt", "C:\\", "dir\\file.txt",
       true, "C:\\dir\\file.txt"},
      {"a backslash between", "\\\\server\\share", "\\\\server\\share", "dir\\f.txt", true,
       "\\\\server\\share\\dir\\f.txt"},
      {"a suffix that begins with a backslash", "C:\\dir", "C:\\dir", "\\f.txt", true,
       "C:\\dir\\f.txt"},
      {"a base that ends with its suffix is kept", "C:\\a\\b", "C:\\a\\b", "b", true, "C:\\a\\b"},
      {"an answer other than the base is kept", "D:\\other", "C:\\", "dir\\file.txt", true,
       "D:\\other"},
      {"no suffix", "C:\\dir\\file.txt", "C:\\dir\\file.txt", "", true, "C:\\dir\\file.txt"},
      {"259 joined", base200, base200, std::string(58, 's'), true,
       base200 + "\\" + std::string(58, 's')},
      {"260 joined", base200, base200, std::string(59, 's'), false, ""},
      {"Windows' answer of 259 kept", base200 + "\\" + std::string(58, 's'), base200,
       std::string(58, 's'), true, base200 + "\\" + std::string(58, 's')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char target[260];
    // Leaves no NUL in the buffer, so the call must write one itself, even when it refuses and the
    // expected text is empty.
    std::fill(std::begin(target), std::end(target), 'x');
    EXPECT_EQ(c.fits,
              quillet::wholeshortcuttarget(c.answer, c.base, c.suffix, target, sizeof target));
    EXPECT_EQ(c.whole, std::string(target));
  }
}

}  // namespace
