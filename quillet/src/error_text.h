// The three texts a failed run appends to its result handle. Each ends in
// "COM ERROR!"; all are appended with pushstringonhandle.
#pragma once

#include "com_error.h"
#include "owners/com.h"
#include "extension/routines.h"
#include "script_control.h"

namespace quillet {

using owners::ComPtr;

// Text A, for a COM error of the script steps. When the error has a
// description it reads the control's Error object into `errorObject` (the
// run releases it). A COM error raised while reading or converting escapes
// to the caller, which then appends text B behind what was written.
void appendScriptErrorText(const HostServices* host, ValueHandle result, const ComError& error,
                           IScriptControl* control, ComPtr<IScriptError>& errorObject);

// Text B, for a COM error in creating the control or inside text A.
void appendComErrorText(const HostServices* host, ValueHandle result,
                        const ComError& error) noexcept;

// Text C, for any other failure.
void appendLastResortText(const HostServices* host, ValueHandle result) noexcept;

}  // namespace quillet
