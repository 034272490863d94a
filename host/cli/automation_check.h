// Keeping the host's automation object reachable for the scripts of a run.
#pragma once

#include <memory>

#include "vessory/automation.h"

namespace vessory_cli {

// What a run needs of the automation object: the service when it serves
// (--serve); else a probe object held for the run, so that the scripts find
// the class live (and a local server started for the probe stays up).
struct AutomationUse {
  std::unique_ptr<vessory::AutomationService> service;
  std::unique_ptr<vessory::AutomationProbe> probe;
};

// Serves the object when serve is set (the service checks its own
// registration), else makes one the way scripts do. A registration that
// names a server process that has ended (a killed --serve under Wine) is
// replaced: the class table is restarted (and the service registers
// again), which a message on standard error tells.
// kExitClean, or kExitUsage with the reason and the remedy on standard
// error when serving or replacing fails.
int keepAutomationReachable(bool serve, AutomationUse& use);

}  // namespace vessory_cli
