// Running one checked call of vessory.exe and printing what it gave.
#pragma once

#include "call_line.h"
#include "output.h"
#include "vessory/host.h"

namespace vessory_cli {

// Fills the call's cells, calls the procedure with a dialog closer watching,
// and prints the result (the text, the integer, or the list/record tree) or
// "false: <errorText>", then each --show cell as "PATH = value", each dialog
// closed, and each problem the host found as "problem: ...". Frees the result
// and the argument lists. Returns the call's exit code (exit_codes.h).
int runCall(const vessory::Library& lib, const CallSpec& call, const RunOptions& options,
            OutputForm form);

}  // namespace vessory_cli
