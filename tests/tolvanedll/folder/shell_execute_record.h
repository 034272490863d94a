// The library's calls of ShellExecuteExA, recorded by a replacement of its
// import before they go on to the shell.
#pragma once

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <functional>
#include <string>
#include <vector>

#include "id_list_builder.h"

namespace tolvane::testing {

// One call of ShellExecuteExA, as the library made it.
struct ShellCall {
  DWORD size = 0;
  ULONG mask = 0;
  std::string verb, file, folderClass;
  std::vector<BYTE> idList;
  HWND owner = nullptr;
  int show = 0;
  LONG busy = 0;                 // the host's busy flag during the call
  size_t answersDuringCall = 0;  // acknowledgements to an initiate sent meanwhile
  BOOL result = FALSE;           // the shell's answer
  UINT_PTR instApp = 0;
};
inline std::vector<ShellCall> shellCalls;
inline std::function<void(ShellCall&)> duringShellCall;
using ShellExecuteFn = BOOL(WINAPI*)(SHELLEXECUTEINFOA*);
inline ShellExecuteFn realShellExecute = nullptr;

inline std::string textOrEmpty(const char* text) { return text ? text : "(null)"; }

inline BOOL WINAPI recordShellExecute(SHELLEXECUTEINFOA* info) {
  ShellCall call;
  call.size = info->cbSize;
  call.mask = info->fMask;
  call.verb = textOrEmpty(info->lpVerb);
  call.file = textOrEmpty(info->lpFile);
  call.folderClass = textOrEmpty(info->lpClass);
  const auto list = static_cast<LPCITEMIDLIST>(info->lpIDList);
  if (list) call.idList = tolvane::testing::bytesOf(list, ::ILGetSize(list));
  call.owner = info->hwnd;
  call.show = info->nShow;
  if (duringShellCall) duringShellCall(call);
  call.result = realShellExecute(info);
  call.instApp = reinterpret_cast<UINT_PTR>(info->hInstApp);
  shellCalls.push_back(call);
  return call.result;
}

}  // namespace tolvane::testing
