// The opening and ending that the procedures with a result handle share, so
// that they cannot drift apart: the database root, a watch over the pieces
// of the result, the empty result text, and the answer.
#pragma once

#include <optional>

#include "extension/routines.h"
#include "host_session.h"

namespace sablewick {

// What a procedure's body hands back to the runner: by default the result
// text; a list (Execute) instead when given. whole false: the host could not
// take the result whole.
struct Delivery {
  bool whole = true;
  std::optional<extension::UniqueValue> list;
};

// Opening: getCurrentRoot (false, kNoRootFailure, without a root: every value
// service needs it), the watch, and the empty result text (false,
// kReturnBufferFailure, when the host has no handle). body(session, text)
// fills the text, or replaces it (a statement's attempts make their own;
// an empty owner when none could be made), and gives the Delivery. Ending:
// false with kReturnBufferFailure when the delivery is not whole, the text is
// gone or a piece was lost (what the body made is freed by its owners);
// otherwise true, the list or the text as the result.
template <class Body>
HostBool runProcedure(ProcCallBlock* block, const HostServices* host, Body&& body) {
  const HostSession session{host, host->getCurrentRoot()};
  if (!session.root) return extension::reportFailure(block, extension::kNoRootFailure);
  const extension::ResultWatch watch;
  extension::UniqueHandle text = extension::UniqueHandle::make(host, 0);
  if (!text) return extension::reportFailure(block, extension::kReturnBufferFailure);
  Delivery delivery = body(session, text);
  if (!delivery.whole || !text || !watch.whole())
    return extension::reportFailure(block, extension::kReturnBufferFailure);
  extension::returnhandle(block, host,
                          delivery.list ? delivery.list->handOver().contents : text.handOver());
  return 1;
}

}  // namespace sablewick
