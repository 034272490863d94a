// The shell's side of a folder request as the shell itself plays it: a
// client of the DDE management library.
#pragma once

#include <windows.h>
#include <ddeml.h>

#include <gtest/gtest.h>

#include <string>

#include "dde_test_texts.h"
#include "recording_dde_client.h"

namespace tolvane::testing {

// A client of the DDE management library, as the shell uses: connects to
// the registered names and executes the text. False when no conversation
// came about; a failed execute is reported here.
// In a Unicode host the client is a Unicode one, as the shell's is.
inline bool executeAsTheShell(const char* text) {
  const bool unicode = shape.unicodeWindow;
  DWORD instance = 0;
  const UINT started = unicode ? ::DdeInitializeW(&instance, nullptr, APPCMD_CLIENTONLY, 0)
                               : ::DdeInitializeA(&instance, nullptr, APPCMD_CLIENTONLY, 0);
  if (started != DMLERR_NO_ERROR) {
    ADD_FAILURE() << "DdeInitialize failed";
    return false;
  }
  const HSZ service =
      unicode ? ::DdeCreateStringHandleW(instance, wide(kApplication).c_str(), CP_WINUNICODE)
              : ::DdeCreateStringHandleA(instance, kApplication, CP_WINANSI);
  const HSZ topic = unicode
                        ? ::DdeCreateStringHandleW(instance, wide(kTopic).c_str(), CP_WINUNICODE)
                        : ::DdeCreateStringHandleA(instance, kTopic, CP_WINANSI);
  const HCONV conversation = ::DdeConnect(instance, service, topic, nullptr);
  if (conversation) {
    std::string command = text;
    std::wstring wideCommand = wide(command);
    BYTE* const data = unicode ? reinterpret_cast<BYTE*>(wideCommand.data())
                               : reinterpret_cast<BYTE*>(command.data());
    const DWORD size = unicode ? static_cast<DWORD>((wideCommand.size() + 1) * sizeof(wchar_t))
                               : static_cast<DWORD>(command.size() + 1);
    DWORD result = 0;
    EXPECT_NE(nullptr, ::DdeClientTransaction(data, size, conversation, nullptr, 0, XTYP_EXECUTE,
                                              10000, &result));
    ::DdeDisconnect(conversation);
  } else {
    ADD_FAILURE() << "no conversation: 0x" << std::hex << ::DdeGetLastError(instance);
  }
  ::DdeFreeStringHandle(instance, service);
  ::DdeFreeStringHandle(instance, topic);
  ::DdeUninitialize(instance);
  return conversation != nullptr;
}

}  // namespace tolvane::testing
