// The COM error that a failing step of a script run raises, and the text
// of an error code. ComError travels as a C++ exception only inside the
// library: every export and every handler stops it.
#pragma once

#include <objbase.h>

#include <string>

namespace quillet {

struct ComError {
  HRESULT code;              // the failing HRESULT
  bool hasDescription;       // error information with a description came along
  std::wstring description;  // that description (may be empty yet present)
};

// Raises a COM error with no error information (quillet's own errors: an
// empty reference, no memory, a failed change of type or conversion).
[[noreturn]] void raiseComError(HRESULT code);

// Raises a COM error when code failed. The error information is taken with
// GetErrorInfo only when `object` says through ISupportErrorInfo that it
// supplies it for `iid`.
void checkComCall(HRESULT code, IUnknown* object, REFIID iid);

// The system's message for the code (language 0x0400, untrimmed), else
// "IDispatch error #n" for 0x80040200..0x8004FFFF, else "Unknown error 0x...".
std::string errorcodemessage(HRESULT code);

}  // namespace quillet
