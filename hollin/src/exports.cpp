// hollin's exported procedure. It only hands the call block inward, under
// the export policy of extension/export_policy.h; the Windows API convention
// makes it remove its two arguments itself.
//
// What the procedure answers when something escapes its body: the body is
// noexcept (the policy checks it when it compiles), so nothing can (the
// policy's answers, "Error allocating working memory" for std::bad_alloc and
// "Unexpected internal error" for any other exception, are never given);
// the body turns its own failures into this answer:
//
//   procedure   failure answer
//   DDEExecute  false with the errorText of the step that failed ("Error
//               allocating exeName buffer", "Error calling InitDDE", "Error
//               allocating return buffer", ...); a DDE conversation that
//               fails is not reported
#include "extension/export_policy.h"
#include "hollin.h"

extern "C" HostBool __stdcall DDEExecute(ProcCallBlock* block, const HostServices* host) {
  return extension::answerProcedure<hollin::ddeExecute>(block, host);
}
