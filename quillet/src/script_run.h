// callscript: one procedure of Active Scripting code run through a fresh
// Script Control, its value or its failure appended as text to the result.
#pragma once

#include <oaidl.h>

#include "extension/routines.h"

namespace quillet {

// The COM part of a run. Initialises COM (STA) on the calling thread,
// creates and configures the Script Control, adds the code and the host
// object found under `serverProgId`, runs `procedure` with `arguments` and
// appends the value, or the error text ending in "COM ERROR!", to `result`.
// Releases everything and balances COM before it returns. Never throws.
void callscriptcontrol(const HostServices* host, BSTR code, BSTR language, BSTR procedure,
                       SAFEARRAY* arguments, ValueHandle result,
                       const wchar_t* serverProgId) noexcept;

// The whole procedure: parameters 0-2 as strings, parameter 3 as the
// argument list, the run, the result handle. Returns 1; returns 0 with an
// errorText, running nothing, when the host has no database root, gives no
// result handle or cannot lock an argument it gave, and after the run when
// it could not take the whole result text.
std::uint32_t callscript(ProcCallBlock* block, const HostServices* host,
                         const wchar_t* serverProgId) noexcept;

}  // namespace quillet
