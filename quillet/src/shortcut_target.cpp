// Joining a LinkInfo's common path suffix to the link object's answer.
#include "shortcut_target.h"

#include <cstring>

namespace quillet {

bool wholeshortcuttarget(std::string_view answer, std::string_view base, std::string_view suffix,
                         char* target, std::size_t bufferSize) noexcept {
  if (bufferSize == 0) return false;
  target[0] = '\0';
  const bool endsWithSuffix =
      answer.size() >= suffix.size() &&
      answer.compare(answer.size() - suffix.size(), suffix.size(), suffix) == 0;
  const bool join = !suffix.empty() && !endsWithSuffix && answer == base;
  const bool separator = join && !base.empty() && base.back() != '\\' && suffix.front() != '\\';
  const std::size_t length = answer.size() + (join ? suffix.size() + separator : 0);
  if (length >= bufferSize) return false;
  std::memcpy(target, answer.data(), answer.size());
  std::size_t at = answer.size();
  if (separator) target[at++] = '\\';
  if (join) {
    std::memcpy(target + at, suffix.data(), suffix.size());
    at += suffix.size();
  }
  target[at] = '\0';
  return true;
}

}  // namespace quillet
