// The exit codes of vessory.exe, in one place: the usage text and the
// reference's table list the same ones. When several apply to one run, the
// smallest nonzero code is the one returned.
#pragma once

namespace vessory_cli {

enum ExitCode : int {
  kExitClean = 0,        // every call ran and the host found nothing wrong
  kExitHostProblem = 1,  // the host found problems with a call (leaks, guard damage, ...)
  kExitUsage = 2,        // bad command line, unreadable file, library that does not load,
                         // argument that does not fit the letters: nothing was called
  kExitDialog = 3,       // a dialog a procedure opened was closed after the time-out
  kExitFailed = 4,       // with --fail-on-error: a call answered false or gave an error text
};

// The worse of two outcomes: the smaller nonzero code.
constexpr int worseExit(int a, int b) {
  if (a == kExitClean) return b;
  if (b == kExitClean) return a;
  return a < b ? a : b;
}

}  // namespace vessory_cli
