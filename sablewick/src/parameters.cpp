// The refusal text of an over-long parameter.
#include "parameters.h"

#include <cstdio>

namespace sablewick {

bool refuseTooLong(const HostServices* host, ValueHandle text, const char* what,
                   std::size_t limit) noexcept {
  char message[96];
  std::snprintf(message, sizeof message, "{error} The %s is longer than %u characters.", what,
                static_cast<unsigned>(limit));
  extension::pushstringonhandle(host, message, text);
  return false;
}

}  // namespace sablewick
