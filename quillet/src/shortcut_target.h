// A shortcut's whole target from what the shell's link object answers and
// what the link's LinkInfo records.
#pragma once

#include <string_view>

namespace quillet {

// The target of a link whose LinkInfo records `base` (the local base path)
// and `suffix` (the common path suffix), given the link object's `answer`.
// The whole target is the base followed by the suffix; a link object may
// answer the base alone (Wine's drops the suffix), so an answer equal to the
// base has the suffix joined to it (with a backslash between when neither
// has one there). An answer that already ends with the suffix (as Windows
// gives it), any other answer, or an empty suffix, leaves the answer as it
// is. Writes the result, terminated, into target (bufferSize characters);
// false, with target empty, when it does not fit.
bool wholeshortcuttarget(std::string_view answer, std::string_view base, std::string_view suffix,
                         char* target, std::size_t bufferSize) noexcept;

}  // namespace quillet
