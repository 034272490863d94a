// The C standard's calendar text, independent of the runtime's ctime.
#include "calendar_text.h"

#include <cstdio>

namespace sablewick {

namespace {
const char* nameOf(const char* const* names, int count, int index) {
  return index >= 0 && index < count ? names[index] : "???";
}
}  // namespace

void formatCalendarTime(const std::tm& when, char (&out)[kCalendarText]) noexcept {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // tm_year counts from 1900, so 124 prints as 2024. Numbers too wide for the buffer cut the text
  // short, newline first, but it stays terminated.
  std::snprintf(out, sizeof out, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", nameOf(days, 7, when.tm_wday),
                nameOf(months, 12, when.tm_mon), when.tm_mday, when.tm_hour, when.tm_min,
                when.tm_sec, 1900 + when.tm_year);
}

bool formatLocalTime(std::time_t when, char (&out)[kCalendarText]) noexcept {
  std::tm local{};
  // Microsoft's localtime_s takes the result first and returns nonzero on failure, as for a
  // negative time.
  if (localtime_s(&local, &when) != 0) {
    out[0] = '\0';
    return false;
  }
  formatCalendarTime(local, out);
  return true;
}

}  // namespace sablewick
