// Serving the automation object and replacing a stale registration of it.
#include "automation_check.h"

#include <cstdio>

#include "exit_codes.h"

using namespace vessory;

namespace vessory_cli {

namespace {

unsigned long code(HRESULT hr) { return static_cast<unsigned long>(hr); }

bool serveNow(AutomationUse& use) {
  use.service = std::make_unique<AutomationService>();
  if (SUCCEEDED(use.service->status())) return true;
  // Going on would let scripts reach another process's host unnoticed.
  std::fprintf(stderr, "vessory: cannot serve the automation object (0x%08lX)\n",
               code(use.service->status()));
  return false;
}

}  // namespace

int keepAutomationReachable(bool serve, AutomationUse& use) {
  if (serve && !serveNow(use)) return kExitUsage;
  use.probe = std::make_unique<AutomationProbe>();
  const HRESULT found = use.probe->result();
  if (!isDeadServerAnswer(found)) return kExitClean;
  std::fprintf(stderr,
               "vessory: the automation server's registration names a process that has ended "
               "(0x%08lX: a vessory.exe --serve that was killed); replacing it\n",
               code(found));
  use.probe.reset();
  use.service.reset();
  const HRESULT restarted = restartClassTable();
  if (SUCCEEDED(restarted)) {
    if (serve && !serveNow(use)) return kExitUsage;
    use.probe = std::make_unique<AutomationProbe>();
    if (!isDeadServerAnswer(use.probe->result())) return kExitClean;
  }
  std::fprintf(stderr,
               "vessory: cannot replace the stale registration (0x%08lX, then 0x%08lX): restart "
               "the prefix's services (bash scripts/services.sh stop; bash scripts/services.sh "
               "start), or end the process that registered the class\n",
               code(found), code(FAILED(restarted) ? restarted : use.probe->result()));
  return kExitUsage;
}

}  // namespace vessory_cli
