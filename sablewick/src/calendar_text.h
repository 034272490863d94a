// The connection list's time of last use, in the C standard's fixed calendar
// form "Www Mmm dd hh:mm:ss yyyy\n" with the day of the month right-aligned
// in three characters ("Jan  1"). Formatted here rather than by the C
// runtime's ctime, which pads the day with a zero ("Jan 01") on this
// platform.
#pragma once

#include <ctime>

namespace sablewick {

constexpr std::size_t kCalendarText = 26;  // 25 characters and the terminator

// Formats the broken-down time. Fields outside their ranges are shown as
// "???" (names) or as their numbers; the text never exceeds the buffer.
void formatCalendarTime(const std::tm& when, char (&out)[kCalendarText]) noexcept;

// The local time of calendar seconds, formatted; false (and out empty) when
// the time cannot be converted.
bool formatLocalTime(std::time_t when, char (&out)[kCalendarText]) noexcept;

}  // namespace sablewick
