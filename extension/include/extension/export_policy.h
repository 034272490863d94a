// The one policy of every exported procedure towards exceptions: a body
// that cannot throw is called straight, with no handler around it; a body
// that can throw is called inside a handler that turns whatever escapes into
// the procedure's failure answer, false with an errorText that tells the
// kinds apart: kOutOfMemoryFailure for std::bad_alloc (the C++ heap had no
// memory for the library's own working storage), kUnexpectedFailure for
// anything else (a fault of the library; its what() is not shown, since it
// may hold a caller's text). By the time the handler runs, the body's
// owners have given back everything it held (host handles and values, pool
// entries, statements), so the answer needs no host service and cannot
// fail itself. Each library's exports.cpp lists, as
// a table, what each of its procedures answers when something escapes.
#pragma once

#include <new>

#include "extension/routines.h"

namespace extension {

// The errorText of a body that std::bad_alloc ended.
constexpr char kOutOfMemoryFailure[] = "Error allocating working memory";
// The errorText of a body that any other exception ended.
constexpr char kUnexpectedFailure[] = "Unexpected internal error";

template <auto Body>
auto answerProcedure(ProcCallBlock* block, const HostServices* host) noexcept {
  if constexpr (noexcept(Body(block, host))) {
    return Body(block, host);
  } else {
    using Answer = decltype(Body(block, host));
    try {
      return Body(block, host);
    } catch (const std::bad_alloc&) {
      return static_cast<Answer>(reportFailure(block, kOutOfMemoryFailure));
    } catch (...) {
      return static_cast<Answer>(reportFailure(block, kUnexpectedFailure));
    }
  }
}

}  // namespace extension
