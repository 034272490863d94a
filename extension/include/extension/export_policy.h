// The one policy of every exported procedure towards exceptions: a body
// that cannot throw is called straight, with no handler around it; a body
// that can throw is called inside a handler that turns whatever escapes into
// the procedure's failure answer, false with an errorText. By the time the
// handler runs, the body's owners have given back everything it held (host
// handles and values, pool entries, statements), so the answer needs no
// host service and cannot fail itself. Each library's exports.cpp lists, as
// a table, what each of its procedures answers when something escapes.
#pragma once

#include "extension/routines.h"

namespace extension {

// The errorText of a body that an exception ended (in practice: the C
// runtime's heap had no memory for the library's own working storage).
constexpr char kEscapeFailure[] = "Error allocating working memory";

template <auto Body>
auto answerProcedure(ProcCallBlock* block, const HostServices* host) noexcept {
  if constexpr (noexcept(Body(block, host))) {
    return Body(block, host);
  } else {
    using Answer = decltype(Body(block, host));
    try {
      return Body(block, host);
    } catch (...) {
      return static_cast<Answer>(reportFailure(block, kEscapeFailure));
    }
  }
}

}  // namespace extension
