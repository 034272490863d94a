// vessorybrowser.exe [--close-after SECONDS] [--event-log FILE] [--then STEP]...
//                    [--shape SHAPE] [START-ADDRESS]
// The host's browser window on its own. COM and OLE are initialised on the
// window's thread, as the host does, and the window's destruction ends the
// program. Each --then STEP (an address, or back, forward, home, refresh,
// stop) is carried out two seconds after the one before; --event-log writes
// what the window sees to FILE (see event_log.h); --shape gives the host's
// shape (host_shape.h: "unicode", "worker", "slow", separated by commas),
// else VESSORY_HOST_SHAPE does.
#include <ole2.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "browser_window.h"
#include "event_log.h"
#include "owners/com.h"

namespace {

using vessory_browser::EventLog;
using vessory_browser::TolvaneLibrary;

constexpr UINT kTickMs = 250;     // how often the Back/Forward states are looked at
constexpr int kTicksPerStep = 8;  // two seconds between the steps

EventLog eventLog;
std::vector<const char*> steps;  // the --then steps, in order
size_t nextStep = 0;
int ticks = 0;

// Carries out one step through the library, after logging it.
void runStep(const char* step) noexcept {
  const TolvaneLibrary* lib = TolvaneLibrary::get();
  struct Command {
    const char* name;
    tolvane_api::CommandFn TolvaneLibrary::*fn;
  };
  static const Command commands[] = {{"back", &TolvaneLibrary::back},
                                     {"forward", &TolvaneLibrary::forward},
                                     {"home", &TolvaneLibrary::home},
                                     {"refresh", &TolvaneLibrary::refresh},
                                     {"stop", &TolvaneLibrary::stop}};
  for (const Command& command : commands) {
    if (std::strcmp(step, command.name) == 0) {
      eventLog.line(step);
      (lib->*command.fn)();
      return;
    }
  }
  eventLog.line("navigate", step);
  lib->navigate(step);
}

void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
  eventLog.checkCommandStates();
  if (nextStep < steps.size() && ++ticks % kTicksPerStep == 0) runStep(steps[nextStep++]);
}

}  // namespace

int main(int argc, char** argv) {
  const char* start = "about:blank";
  const char* logPath = nullptr;
  UINT closeAfterMs = 0;
  vessory_browser::HostShape shape = vessory_browser::HostShape::fromEnvironment();
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--close-after") == 0 && hasValue) {
      closeAfterMs = static_cast<UINT>(std::atoi(argv[++i])) * 1000;
    } else if (std::strcmp(argv[i], "--event-log") == 0 && hasValue) {
      logPath = argv[++i];
    } else if (std::strcmp(argv[i], "--shape") == 0 && hasValue) {
      shape = vessory_browser::HostShape::parse(argv[++i]);
    } else if (std::strcmp(argv[i], "--then") == 0 && hasValue) {
      steps.push_back(argv[++i]);
    } else {
      start = argv[i];
    }
  }
  if (logPath && !eventLog.open(logPath)) return 3;
  const owners::OleApartment ole;
  if (FAILED(ole.result())) return 2;
  int code = 1;
  vessory_browser::BrowserWindow browser;
  eventLog.line("navigate", start);
  if (browser.open(start, true, shape)) {
    eventLog.watch(browser);
    ::SetTimer(nullptr, 0, kTickMs, tick);
    code = browser.run(closeAfterMs);
  }
  return code;
}
