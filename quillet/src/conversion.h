// Crossings between the host's 8-bit ANSI texts and lists and OLE
// Automation's BSTRs, VARIANTs and SAFEARRAYs. Every failure raises a
// ComError (E_OUTOFMEMORY, or the last error of a failed code page
// conversion); nothing here holds on to host memory.
#pragma once

#include <oaidl.h>

#include <string>

#include "owners/com.h"
#include "extension/routines.h"

namespace quillet {

using owners::UniqueBstr;
using owners::UniqueSafeArray;

// Raised when the host did not give a list item, or gave one it then could
// not lock: the run cannot go on with an argument it was not given.
struct HostFailure {};

// ANSI C string (ends at its first NUL) to a BSTR; "" gives an empty BSTR.
UniqueBstr ansiToBstr(const char* text);
// UTF-16 string to ANSI text up to its first NUL; a null BSTR gives "".
// Characters without an ANSI form become the system's default character.
std::string bstrToAnsi(BSTR text);

// Text parameter `index` as a BSTR, cut at its first NUL byte.
UniqueBstr getbstrparameter(const ProcCallBlock* block, int index);

// Item `number` (from 1) of the list as a BSTR, coerced to "TEXT" when it is
// not text. An item the host cannot coerce contributes ""; an item it does
// not give, or a text it gives but cannot lock, raises HostFailure.
UniqueBstr getbstrlistitem(const HostServices* host, RootRef root, const HostValue& list,
                           std::uint32_t number);

// The list's items as a one-dimensional SAFEARRAY of VT_BSTR VARIANTs,
// lower bound 0, in list order.
UniqueSafeArray listtosafearray(const HostServices* host, RootRef root, const HostValue& list);

// A script's return value as ANSI text: strings unchanged, anything else
// through VariantChangeType(VT_BSTR) with no flags (its failure raises).
std::string varianttotext(const VARIANT& value);

}  // namespace quillet
