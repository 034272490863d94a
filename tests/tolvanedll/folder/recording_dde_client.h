// The test's client windows, which play the shell's side of the
// conversation: every DDE message they get is recorded, in order; the
// command blocks they post and the acknowledgements they got.
#pragma once

#include <windows.h>
#include <dde.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dde_test_texts.h"
#include "host_shape.h"

namespace tolvane::testing {

// What the client window got.
struct ClientMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  HWND window = nullptr;  // the recording window that got it
};
inline std::vector<ClientMessage> clientMessages;

// The stand-in host's shape for this run (VESSORY_HOST_SHAPE).
inline const vessory_browser::HostShape shape = vessory_browser::HostShape::fromEnvironment();

inline bool initiating = false;  // the test's client is sending an initiate

// How long the client takes over its next acknowledgement, on top of the
// host's shape; 0 once it took it.
inline DWORD nextAckDelayMs = 0;

inline LRESULT CALLBACK clientProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= WM_DDE_FIRST && message <= WM_DDE_LAST) {
    // A slow host's clients take their time over the acknowledgement of
    // their initiate.
    if (message == WM_DDE_ACK && initiating && shape.slowClientMs) ::Sleep(shape.slowClientMs);
    if (message == WM_DDE_ACK && nextAckDelayMs) ::Sleep(std::exchange(nextAckDelayMs, 0));
    clientMessages.push_back({message, wParam, lParam, window});
    return 0;
  }
  return ::IsWindowUnicode(window) ? ::DefWindowProcW(window, message, wParam, lParam)
                                   : ::DefWindowProcA(window, message, wParam, lParam);
}

// A command block as the client window posts it: UTF-16 between two
// Unicode windows (the documented form of WM_DDE_EXECUTE), else ANSI.
inline HGLOBAL commandBlock(const std::string& text, HWND client, HWND server) {
  const bool unicode = ::IsWindowUnicode(client) && ::IsWindowUnicode(server);
  const std::wstring wideText = wide(text);
  const SIZE_T size = unicode ? (wideText.size() + 1) * sizeof(wchar_t) : text.size() + 1;
  const HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, size);
  if (!block) return nullptr;
  std::memcpy(::GlobalLock(block),
              unicode ? static_cast<const void*>(wideText.c_str()) : text.c_str(), size);
  ::GlobalUnlock(block);
  return block;
}

// An acknowledgement a recording window got.
struct RecordedAck {
  HWND window;
  WORD status;
  UINT_PTR handle;  // not ours to free: a peer's blocks come back to it
};

// The acknowledgements the recording windows got, their lParams freed.
inline std::vector<RecordedAck> takeAcks() {
  std::vector<RecordedAck> acks;
  for (const ClientMessage& message : clientMessages) {
    if (message.message != WM_DDE_ACK) continue;
    UINT_PTR status = 0;
    UINT_PTR handle = 0;
    if (::UnpackDDElParam(WM_DDE_ACK, message.lParam, &status, &handle)) {
      ::FreeDDElParam(WM_DDE_ACK, message.lParam);
    }
    acks.push_back({message.window, static_cast<WORD>(status), handle});
  }
  clientMessages.clear();
  return acks;
}

struct ExecuteAck {
  bool received = false;
  HWND server = nullptr;
  WORD status = 0;
  UINT_PTR handle = 0;
  UINT lockCount = 0;  // of the command handle when it came back
};

// A client window of this thread, whose DDE messages clientProc records;
// a Unicode one in a Unicode host, unless `ansi`.
inline HWND makeClientWindow(bool ansi = false) {
  if (shape.unicodeWindow && !ansi) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = clientProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"TolvaneFolderTestClientW";
    ::RegisterClassW(&windowClass);  // fails harmlessly once registered
    return ::CreateWindowW(L"TolvaneFolderTestClientW", L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                           nullptr, windowClass.hInstance, nullptr);
  }
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = clientProc;
  windowClass.hInstance = ::GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "TolvaneFolderTestClient";
  ::RegisterClassA(&windowClass);  // fails harmlessly once registered
  return ::CreateWindowA("TolvaneFolderTestClient", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                         nullptr, windowClass.hInstance, nullptr);
}

}  // namespace tolvane::testing
