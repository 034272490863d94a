// vessorybrowser.exe [--close-after SECONDS] [--event-log FILE] [--then STEP]...
//                    [--shape SHAPE] [START-ADDRESS]
// vessorybrowser.exe --help
// The host's browser window on its own (kUsage tells the options). COM and OLE are initialised on
// the window's thread, as the host does, and the window's destruction ends the program. Each --then
// STEP (an address, or back, forward, home, refresh, stop) is carried out two seconds after the one
// before; --event-log writes what the window sees to FILE (see event_log.h); --shape gives the
// host's shape (host_shape.h: "unicode", "worker", "slow", separated by commas), else
// VESSORY_HOST_SHAPE does.
#include <fcntl.h>
#include <io.h>
#include <ole2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "browser_window.h"
#include "event_log.h"
#include "owners/com.h"

namespace {

using vessory_browser::EventLog;
using vessory_browser::TolvaneLibrary;

constexpr UINT kTickMs = 250;     // how often the Back/Forward states are looked at
constexpr int kTicksPerStep = 8;  // two seconds between the steps

constexpr char kUsage[] =
    "usage: vessorybrowser [OPTION]... [START-ADDRESS]\n"
    "The stand-in host's browser window with tolvanedll: it opens on START-ADDRESS\n"
    "(default about:blank) and runs until the window is closed.\n"
    "  --close-after SECONDS  ask the window to close after SECONDS (whole seconds,\n"
    "                         0 to 86400; 0, the default: never)\n"
    "  --event-log FILE       write what the window sees to FILE, a line per event:\n"
    "                         navigate \"ADDRESS\", back, forward, home, refresh, stop\n"
    "                         (asked for), title \"TEXT\", status \"TEXT\" (set by\n"
    "                         tolvanedll), back|forward enabled|disabled (menu states)\n"
    "  --then STEP            2 s after the start or the step before: navigate to the\n"
    "                         address STEP, or back, forward, home, refresh or stop\n"
    "                         (repeatable; the steps run in order)\n"
    "  --shape SHAPE          the host's shape, as a real host may be: unicode (a\n"
    "                         Unicode browser window), worker (a second thread with\n"
    "                         windows), slow (slow DDE clients); several separated\n"
    "                         by commas (default: VESSORY_HOST_SHAPE, else none)\n"
    "  --help                 this text\n"
    "A screenshot while the window is open: import -display \"$DISPLAY\" -window root\n"
    "FILE.png (ImageMagick), on the display of scripts/services.sh.\n"
    "Exit: 0 the window was closed; 1 it did not open; 2 usage (nothing opened);\n"
    "3 the event log cannot be written; 4 COM and OLE did not start.\n";

constexpr int kExitUsage = 2;

int usageError(const std::string& problem) {
  std::fprintf(stderr, "vessorybrowser: %s\nvessorybrowser --help tells the options\n",
               problem.c_str());
  return kExitUsage;
}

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
  // Lines end in LF alone, as a Unix shell's other tools print them.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  const char* start = nullptr;
  const char* logPath = nullptr;
  UINT closeAfterMs = 0;
  vessory_browser::HostShape shape = vessory_browser::HostShape::fromEnvironment();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool valueOption =
        a == "--close-after" || a == "--event-log" || a == "--then" || a == "--shape";
    if (a == "--help" || a == "-h") {
      std::fwrite(kUsage, 1, sizeof kUsage - 1, stdout);
      return 0;
    }
    if (valueOption && i + 1 == argc) return usageError(a + " wants a value");
    if (a == "--close-after") {
      const std::string value = argv[++i];
      char* end = nullptr;
      const unsigned long seconds = std::strtoul(value.c_str(), &end, 10);
      if (value.empty() || *end || value[0] == '-' || value[0] == '+' || seconds > 86400)
        return usageError("--close-after wants whole seconds, 0 to 86400, not \"" + value + "\"");
      closeAfterMs = static_cast<UINT>(seconds) * 1000;
    } else if (a == "--event-log") {
      logPath = argv[++i];
    } else if (a == "--shape") {
      shape = vessory_browser::HostShape::parse(argv[++i]);
    } else if (a == "--then") {
      steps.push_back(argv[++i]);
    } else if (a.size() > 1 && a[0] == '-') {
      return usageError("unknown option " + a);
    } else if (start) {
      return usageError("one START-ADDRESS only (" + std::string(start) + ", then " + a + ")");
    } else {
      start = argv[i];
    }
  }
  if (!start) start = "about:blank";
  if (logPath && !eventLog.open(logPath)) return 3;
  const owners::OleApartment ole;
  if (FAILED(ole.result())) return 4;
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
