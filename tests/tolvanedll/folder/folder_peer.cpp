// tolvane_folder_peer.exe MODE ...: a DDE peer of the browser window in a
// process of its own, as a buggy or hostile program would behave. Modes:
//
//   converse WINDOW APPLICATION TOPIC COMMAND
//     asks the window for a conversation on APPLICATION and TOPIC, then
//     posts COMMAND as an execute and waits a while for the
//     acknowledgement. Exit code: the number of answers to the initiate
//     (bits 0-1), 4 when the execute was acknowledged, 8 when with fAck
//     set, 16 when its command handle came back.
//   initiate WINDOW APPLICATION TOPIC CLIENT...
//     sends the initiate with each CLIENT (a window of the browser's
//     process) passed off as its own. Exit code 0.
//   post-initiate WINDOW APPLICATION TOPIC CLIENT...
//     posts the initiate with each CLIENT passed off as its own, then an
//     execute from a window of its own, and waits for that one's
//     acknowledgement: the initiates before it have been handled then.
//     Exit code 0, 1 when the acknowledgement did not come.
//   terminate WINDOW CLIENT...
//     posts WM_DDE_TERMINATE with each CLIENT passed off as the sender.
//     Exit code 0.
//   post WINDOW CLIENT COMMAND [CLIENT COMMAND]...
//     posts each COMMAND as an execute with its CLIENT passed off as the
//     sender. Exit code 0.
//   race WINDOW CLIENT COUNT DONE-EVENT
//     posts COUNT open commands, each naming a shared block of this
//     process in the ":handle:process" form, with CLIENT as the sender,
//     while a thread keeps flipping the first item count of every block
//     between 6 and 0xFFFF; ends when DONE-EVENT is set or after a minute.
//     Exit code 0.
//
// 255 on bad arguments or when something of its own could not be made.
// clang-format off
#include <windows.h>
#include <dde.h>
// clang-format on

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "shell_blocks.h"

namespace {

constexpr int kBadArguments = 255;

int initiateAnswers = 0;
bool executeAcknowledged = false;
WORD executeStatus = 0;
UINT_PTR returnedHandle = 0;
bool waitingForExecute = false;

LRESULT CALLBACK clientProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DDE_ACK) {
    if (!waitingForExecute) {
      // The atoms of an acknowledgement are the client's to delete.
      ++initiateAnswers;
      ::GlobalDeleteAtom(LOWORD(lParam));
      ::GlobalDeleteAtom(HIWORD(lParam));
      return 0;
    }
    UINT_PTR status = 0;
    if (::UnpackDDElParam(WM_DDE_ACK, lParam, &status, &returnedHandle)) {
      ::FreeDDElParam(WM_DDE_ACK, lParam);
      executeStatus = static_cast<WORD>(status);
      executeAcknowledged = true;
    }
    return 0;
  }
  return ::DefWindowProcA(window, message, wParam, lParam);
}

HWND windowArgument(const char* text) {
  return reinterpret_cast<HWND>(static_cast<UINT_PTR>(std::strtoul(text, nullptr, 10)));
}

HGLOBAL commandBlock(const char* text) {
  const size_t length = std::strlen(text);
  const HGLOBAL command = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, length + 1);
  if (!command) return nullptr;
  std::memcpy(::GlobalLock(command), text, length + 1);
  ::GlobalUnlock(command);
  return command;
}

// Sends the initiate for APPLICATION and TOPIC with CLIENT as the sender.
void initiateAs(HWND server, HWND client, ATOM application, ATOM topic) {
  DWORD_PTR result = 0;
  ::SendMessageTimeoutA(server, WM_DDE_INITIATE, reinterpret_cast<WPARAM>(client),
                        MAKELPARAM(application, topic), SMTO_NORMAL, 5000, &result);
}

// Atoms of the two names for the length of the peer's requests.
struct NameAtoms {
  ATOM application, topic;
  NameAtoms(const char* applicationName, const char* topicName)
      : application(::GlobalAddAtomA(applicationName)), topic(::GlobalAddAtomA(topicName)) {}
  ~NameAtoms() {
    if (application) ::GlobalDeleteAtom(application);
    if (topic) ::GlobalDeleteAtom(topic);
  }
  NameAtoms(const NameAtoms&) = delete;
  NameAtoms& operator=(const NameAtoms&) = delete;
};

HWND makeClientWindow() {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = clientProc;
  windowClass.hInstance = ::GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "TolvaneFolderPeer";
  ::RegisterClassA(&windowClass);
  return ::CreateWindowA("TolvaneFolderPeer", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                         windowClass.hInstance, nullptr);
}

// Posts the text as an execute from our client window and waits a while for
// its acknowledgement; the command block is freed afterwards.
bool executeFrom(HWND server, HWND client, const char* text) {
  const HGLOBAL command = commandBlock(text);
  if (!command) return false;
  waitingForExecute = true;
  ::PostMessageA(server, WM_DDE_EXECUTE, reinterpret_cast<WPARAM>(client),
                 reinterpret_cast<LPARAM>(command));
  const DWORD start = ::GetTickCount();
  while (!executeAcknowledged && ::GetTickCount() - start < 5000) {
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG message;
    while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&message);
  }
  if (returnedHandle != reinterpret_cast<UINT_PTR>(command)) returnedHandle = 0;
  ::GlobalFree(command);
  return executeAcknowledged;
}

int converse(HWND server, const char* application, const char* topic, const char* text) {
  const HWND client = makeClientWindow();
  if (!client) return kBadArguments;
  {
    const NameAtoms names(application, topic);
    initiateAs(server, client, names.application, names.topic);
  }
  executeFrom(server, client, text);
  ::DestroyWindow(client);
  int code = initiateAnswers > 3 ? 3 : initiateAnswers;
  if (executeAcknowledged) code |= 4;
  if (executeStatus & 0x8000) code |= 8;
  if (returnedHandle) code |= 16;
  return code;
}

int initiateAll(HWND server, const char* application, const char* topic, int count,
                char** clients) {
  const NameAtoms names(application, topic);
  for (int i = 0; i < count; ++i) {
    initiateAs(server, windowArgument(clients[i]), names.application, names.topic);
  }
  return 0;
}

int postInitiates(HWND server, const char* application, const char* topic, int count,
                  char** clients) {
  const HWND own = makeClientWindow();
  if (!own) return kBadArguments;
  const NameAtoms names(application, topic);
  for (int i = 0; i < count; ++i) {
    ::PostMessageA(server, WM_DDE_INITIATE, reinterpret_cast<WPARAM>(windowArgument(clients[i])),
                   MAKELPARAM(names.application, names.topic));
  }
  // Posted messages are handled in order: once this execute is acknowledged
  // the initiates were handled, and the atoms may go.
  const bool flushed = executeFrom(server, own, "");
  ::DestroyWindow(own);
  return flushed ? 0 : 1;
}

int terminateAll(HWND server, int count, char** clients) {
  for (int i = 0; i < count; ++i) {
    ::PostMessageA(server, WM_DDE_TERMINATE, reinterpret_cast<WPARAM>(windowArgument(clients[i])),
                   0);
  }
  return 0;
}

// An execute posted with another window's number as the sender. The
// command block goes over with the message; it is ours to free only if the
// post fails.
bool postAs(HWND server, HWND client, const char* text) {
  const HGLOBAL command = commandBlock(text);
  if (!command) return false;
  if (!::PostMessageA(server, WM_DDE_EXECUTE, reinterpret_cast<WPARAM>(client),
                      reinterpret_cast<LPARAM>(command))) {
    ::GlobalFree(command);
    return false;
  }
  return true;
}

int postAll(HWND server, int count, char** pairs) {
  for (int i = 0; i + 1 < count; i += 2) {
    if (!postAs(server, windowArgument(pairs[i]), pairs[i + 1])) return kBadArguments;
  }
  return 0;
}

int race(HWND server, HWND client, int count, const char* doneEvent) {
  const tolvane::testing::SharedBlocks shared;
  if (!shared.alloc || !shared.lock || count <= 0) return kBadArguments;
  const HANDLE done = ::OpenEventA(SYNCHRONIZE, FALSE, doneEvent);
  if (!done) return kBadArguments;
  const DWORD self = ::GetCurrentProcessId();
  // One item of 6 bytes, then the terminator.
  const BYTE list[] = {6, 0, 'p', 'e', 'e', 'r', 0, 0};

  // Views of the blocks stay mapped here after the window freed the
  // blocks, so the flipping goes on while the window reads them.
  std::vector<std::atomic<BYTE*>> views(static_cast<size_t>(count));
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    for (USHORT value = 6; !stop; value = value == 6 ? 0xFFFF : 6) {
      for (auto& view : views) {
        if (BYTE* p = view.load()) {
          p[0] = static_cast<BYTE>(value & 0xFF);
          p[1] = static_cast<BYTE>(value >> 8);
        }
      }
    }
  });
  int code = 0;
  for (int i = 0; i < count && code == 0; ++i) {
    const HANDLE block = shared.alloc(list, sizeof list, self);
    BYTE* view = block ? static_cast<BYTE*>(shared.lock(block, self)) : nullptr;
    if (!view) {
      code = kBadArguments;
      break;
    }
    views[static_cast<size_t>(i)] = view;
    char text[96];
    std::snprintf(text, sizeof text, "[ViewFolder(\"\", :%lu:%lu, 1)]",
                  static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(block)),
                  static_cast<unsigned long>(self));
    if (!postAs(server, client, text)) code = kBadArguments;
    ::Sleep(1);
  }
  ::WaitForSingleObject(done, 60000);
  stop = true;
  flipper.join();
  ::CloseHandle(done);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return kBadArguments;
  const std::string mode = argv[1];
  if (mode == "converse" && argc == 6)
    return converse(windowArgument(argv[2]), argv[3], argv[4], argv[5]);
  if (mode == "initiate" && argc >= 6)
    return initiateAll(windowArgument(argv[2]), argv[3], argv[4], argc - 5, argv + 5);
  if (mode == "post-initiate" && argc >= 6)
    return postInitiates(windowArgument(argv[2]), argv[3], argv[4], argc - 5, argv + 5);
  if (mode == "terminate" && argc >= 4)
    return terminateAll(windowArgument(argv[2]), argc - 3, argv + 3);
  if (mode == "post" && argc >= 5 && argc % 2 == 1)
    return postAll(windowArgument(argv[2]), argc - 3, argv + 3);
  if (mode == "race" && argc == 6) {
    return race(windowArgument(argv[2]), windowArgument(argv[3]), std::atoi(argv[4]), argv[5]);
  }
  return kBadArguments;
}
