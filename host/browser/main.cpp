// vessorybrowser.exe [--close-after SECONDS] [START-ADDRESS]: the host's
// browser window on its own. COM and OLE are initialised on the window's
// thread, as the host does, and the window's destruction ends the program.
#include <ole2.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "browser_window.h"
#include "owners/com.h"

int main(int argc, char** argv) {
  const char* start = "about:blank";
  UINT closeAfterMs = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--close-after") == 0 && i + 1 < argc) {
      closeAfterMs = static_cast<UINT>(std::atoi(argv[++i])) * 1000;
    } else {
      start = argv[i];
    }
  }
  const owners::OleApartment ole;
  if (FAILED(ole.result())) return 2;
  int code = 1;
  vessory_browser::BrowserWindow browser;
  if (browser.open(start, true)) code = browser.run(closeAfterMs);
  return code;
}
