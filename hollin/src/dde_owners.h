// Owner types for the DDEML resources of one request: the instance, string
// handles, the conversation and a transaction's data. Each gives back what it
// holds when it goes out of scope, so every early return of SendDDE frees
// exactly what was made so far, in reverse order of making. DDEML binds an
// instance to the thread that started it (Wine refuses every call for it
// from another thread), so all of them live and end on that one thread.
#pragma once

#include <windows.h>
// ddeml.h builds on the types of windows.h.
#include <ddeml.h>

#include "owners/unique_any.h"

namespace hollin {

// A DDEML instance number (0: none); DdeUninitialize when the owner ends.
using DdeInstance = owners::UniqueAny<DWORD, ::DdeUninitialize>;

// A string handle with the instance it belongs to, which freeing it needs.
struct DdeStringHandle {
  DWORD instance = 0;
  HSZ hsz = nullptr;  // null: DDEML could not make the handle
  bool operator==(const DdeStringHandle&) const = default;
};

namespace detail {
inline void freeStringHandle(DdeStringHandle handle) noexcept {
  ::DdeFreeStringHandle(handle.instance, handle.hsz);
}
}  // namespace detail

// A string handle of an instance, made with CP_WINANSI (makeDdeString).
using DdeString = owners::UniqueAny<DdeStringHandle, detail::freeStringHandle>;

// The string handle of text on the instance; empty when DDEML refuses it
// (an empty text, or one longer than 255 characters).
inline DdeString makeDdeString(DWORD instance, const char* text) noexcept {
  const HSZ hsz = ::DdeCreateStringHandleA(instance, text, CP_WINANSI);
  return hsz ? DdeString(DdeStringHandle{instance, hsz}) : DdeString();
}

// A client conversation; DdeDisconnect when the owner ends.
using DdeConversation = owners::UniqueAny<HCONV, ::DdeDisconnect>;

// Data a synchronous transaction handed back; the client owns it.
using DdeData = owners::UniqueAny<HDDEDATA, ::DdeFreeDataHandle>;

}  // namespace hollin
