// The connection table's listing (ViewConnections) and the calendar text it
// gives each connected entry.
#include <ctime>
#include <string>
#include <vector>

#include "calendar_text.h"
#include "pool_fixture.h"

namespace sablewick_test {
namespace {

// The listing of entries, given the data source at each position ("" free),
// with the calendar text of `when` for connected ones (its form is checked
// with fixed times by CalendarText below).
std::string listing(const std::vector<std::string>& names, std::time_t when) {
  char text[sablewick::kCalendarText];
  sablewick::formatLocalTime(when, text);
  std::string out = "CURRENT CONNECTIONS\r-------------------\r";
  for (int i = 0; i < 16; ++i) {
    const std::string name = i < static_cast<int>(names.size()) ? names[i] : "";
    out += std::to_string(i + 1) + ". ";
    out += name.empty() ? std::string("--") : name + " - " + text;
    out += "\r";
  }
  return out;
}

TEST(CalendarText, DayOfTheMonthIsRightAlignedInThreeCharacters) {
  struct Case {
    int day, weekday;
    const char* want;
  };
  const Case cases[] = {
      {1, 1, "Mon Jan  1 07:08:09 2024\n"},
      {9, 2, "Tue Jan  9 07:08:09 2024\n"},
      {10, 3, "Wed Jan 10 07:08:09 2024\n"},
      {31, 3, "Wed Jan 31 07:08:09 2024\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day);
    std::tm t{};
    t.tm_year = 124;
    t.tm_mday = c.day;
    t.tm_wday = c.weekday;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    char text[sablewick::kCalendarText];
    sablewick::formatCalendarTime(t, text);
    EXPECT_EQ(c.want, std::string(text));
  }
  for (int day = 1; day <= 31; ++day) {
    std::tm t{};
    t.tm_year = 99;
    t.tm_mon = 11;
    t.tm_mday = day;
    char text[sablewick::kCalendarText];
    sablewick::formatCalendarTime(t, text);
    const std::string s = text;
    ASSERT_EQ(25u, s.size()) << s;
    EXPECT_EQ((day < 10 ? "  " : " ") + std::to_string(day), s.substr(7, 3)) << s;
    EXPECT_EQ(" 00:00:00 1999\n", s.substr(10)) << s;
  }
}

TEST_F(PoolTest, ViewConnectionsShowsEveryEntry) {
  EXPECT_EQ(listing({}, 0), viewConnections());
  const std::time_t before = std::time(nullptr);
  EXPECT_EQ("true", connect("SablewickTest", "ann"));
  const std::time_t after = std::time(nullptr);
  const std::string view = viewConnections();
  EXPECT_TRUE(view == listing({"SablewickTest"}, after) ||
              view == listing({"SablewickTest"}, before))
      << view;
}

}  // namespace
}  // namespace sablewick_test
