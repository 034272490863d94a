// Composing the error texts of a failed run.
#include "error_text.h"

#include <cstdio>
#include <string>

#include "conversion.h"

namespace quillet {

namespace {

void push(const HostServices* host, ValueHandle result, const std::string& text) noexcept {
  extension::pushstringonhandle(host, text.c_str(), result);
}

std::string numberSentence(const char* format, LONG n) {
  char buffer[80];
  std::snprintf(buffer, sizeof buffer, format, static_cast<long>(n));
  return buffer;
}

// The description (converted to ANSI) or, without one, the code's message.
std::string descriptionOrMessage(const ComError& error) {
  if (!error.hasDescription) return errorcodemessage(error.code);
  UniqueBstr text(
      ::SysAllocStringLen(error.description.data(), static_cast<UINT>(error.description.size())));
  if (!text.get()) raiseComError(E_OUTOFMEMORY);
  return bstrToAnsi(text.get());
}

}  // namespace

void appendScriptErrorText(const HostServices* host, ValueHandle result, const ComError& error,
                           IScriptControl* control, ComPtr<IScriptError>& errorObject) {
  push(host, result, descriptionOrMessage(error));
  if (error.hasDescription) {
    push(host, result, ". ");
    // Only an error that came with a description touches the control again,
    // so an empty control reference is never dereferenced here.
    if (!control) raiseComError(E_POINTER);
    errorObject.Reset();
    checkComCall(control->get_Error(errorObject.GetAddressOf()), control, kScriptControlIid);
    if (errorObject) {
      LONG number = 0;
      checkComCall(errorObject->get_Number(&number), errorObject.Get(), kScriptErrorIid);
      push(host, result, numberSentence("The error code is: %ld. ", number));
      push(host, result, "The type of error is: ");
      UniqueBstr source;
      checkComCall(errorObject->get_Source(source.put()), errorObject.Get(), kScriptErrorIid);
      push(host, result, bstrToAnsi(source.get()));
      LONG line = 0;
      checkComCall(errorObject->get_Line(&line), errorObject.Get(), kScriptErrorIid);
      push(host, result, numberSentence(". The line number of the error is: %ld", line));
    }
  }
  push(host, result, " COM ERROR!");
}

void appendComErrorText(const HostServices* host, ValueHandle result,
                        const ComError& error) noexcept {
  try {
    push(host, result, descriptionOrMessage(error));
    push(host, result, ". COM ERROR!");
  } catch (...) {
    // The text itself could not be made (no memory): the last resort's
    // fixed text needs no allocation.
    appendLastResortText(host, result);
  }
}

void appendLastResortText(const HostServices* host, ValueHandle result) noexcept {
  extension::pushstringonhandle(host, "An unspecified Script Control error occurred. COM ERROR!",
                                result);
}

}  // namespace quillet
