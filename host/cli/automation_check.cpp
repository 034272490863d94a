// Serving the automation object and replacing a stale registration of it.
#include "automation_check.h"

#include <cstdio>

#include "exit_codes.h"

using namespace vessory;

namespace vessory_cli {

namespace {

unsigned long code(HRESULT hr) { return static_cast<unsigned long>(hr); }

void tellStale(HRESULT found) {
  std::fprintf(stderr,
               "vessory: the automation server's registration names a process that has ended "
               "(0x%08lX: a vessory.exe --serve that was killed); replacing it\n",
               code(found));
}

int refuseReplacing(HRESULT found, HRESULT failure) {
  std::fprintf(stderr,
               "vessory: cannot replace the stale registration (0x%08lX, then 0x%08lX): restart "
               "the prefix's services (bash scripts/services.sh stop; bash scripts/services.sh "
               "start), or end the process that registered the class\n",
               code(found), code(failure));
  return kExitUsage;
}

}  // namespace

int keepAutomationReachable(bool serve, AutomationUse& use) {
  if (serve) {
    // The service finds and replaces a stale registration itself.
    use.service = std::make_unique<AutomationService>();
    const HRESULT stale = use.service->staleAnswer();
    if (FAILED(stale)) tellStale(stale);
    if (FAILED(use.service->status())) {
      if (FAILED(stale)) return refuseReplacing(stale, use.service->status());
      // Going on would let scripts reach another process's host unnoticed.
      std::fprintf(stderr, "vessory: cannot serve the automation object (0x%08lX)\n",
                   code(use.service->status()));
      return kExitUsage;
    }
    return kExitClean;
  }
  use.probe = std::make_unique<AutomationProbe>();
  const HRESULT found = use.probe->result();
  if (!isDeadServerAnswer(found)) return kExitClean;
  tellStale(found);
  use.probe.reset();
  const HRESULT restarted = restartClassTable();
  if (FAILED(restarted)) return refuseReplacing(found, restarted);
  use.probe = std::make_unique<AutomationProbe>();
  if (isDeadServerAnswer(use.probe->result())) return refuseReplacing(found, use.probe->result());
  return kExitClean;
}

}  // namespace vessory_cli
