// Raising COM errors and wording error codes.
#include "com_error.h"

#include <oaidl.h>
#include <windows.h>

#include <cstdio>

#include "owners/com.h"
#include "owners/kernel.h"

namespace quillet {

using owners::ComPtr;
using owners::UniqueBstr;

// Turns failing HRESULTs into ComError exceptions and error codes into text. raiseComError throws
// the bare code, while checkComCall returns on success and otherwise adds a description when the
// object can supply one. errorcodemessage works on its own, trying the system's message before its
// own wording.
void raiseComError(HRESULT code) { throw ComError{code, false, {}}; }

void checkComCall(HRESULT code, IUnknown* object, REFIID iid) {
  if (SUCCEEDED(code)) return;
  ComError error{code, false, {}};
  ComPtr<ISupportErrorInfo> support;
  // The object is asked first because the thread's error information may stem from an earlier,
  // unrelated call.
  if (object &&
      SUCCEEDED(object->QueryInterface(IID_ISupportErrorInfo,
                                       reinterpret_cast<void**>(support.GetAddressOf()))) &&
      support->InterfaceSupportsErrorInfo(iid) == S_OK) {
    ComPtr<IErrorInfo> info;
    if (::GetErrorInfo(0, info.GetAddressOf()) == S_OK && info) {
      UniqueBstr description;
      if (SUCCEEDED(info->GetDescription(description.put())) && description.get()) {
        error.hasDescription = true;
        // The BSTR's own length is used, so embedded nulls do not cut the text.
        error.description.assign(description.get(), ::SysStringLen(description.get()));
      }
    }
  }
  throw error;
}

std::string errorcodemessage(HRESULT code) {
  owners::UniqueLocal<char> message;
  // IGNORE_INSERTS: a message with %1 inserts must not read arguments we do not pass.
  const DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<char*>(message.put()), 0, nullptr);
  if (n != 0 && message) return std::string(message.get(), n);
  char buffer[40];
  const auto u = static_cast<unsigned long>(code);
  // The number is the offset from 0x80040200: 0x80040201 gives #1 and 0x8004FFFF gives #65023.
  if (u >= 0x80040200ul && u <= 0x8004FFFFul)
    std::snprintf(buffer, sizeof buffer, "IDispatch error #%d", static_cast<int>(u - 0x80040200ul));
  else
    std::snprintf(buffer, sizeof buffer, "Unknown error 0x%0lX", u);
  return buffer;
}

}  // namespace quillet
