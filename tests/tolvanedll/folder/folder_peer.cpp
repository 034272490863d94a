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
//     posts the initiate with each CLIENT passed off as its own; the atoms
//     stay until the peer ends. Exit code 0.
//   terminate WINDOW CLIENT...
//     posts WM_DDE_TERMINATE with each CLIENT passed off as the sender.
//     Exit code 0.
//   post WINDOW CLIENT COMMAND [CLIENT COMMAND]...
//     posts each COMMAND as an execute with its CLIENT passed off as the
//     sender. Exit code 0.
//   send WINDOW CLIENT NUMBER...
//     sends WM_DDE_EXECUTE with CLIENT as the sender and each NUMBER as its
//     lParam, once with SendMessageTimeout and once with SendNotifyMessage
//     (a send passes the number as it is, unlike a post). Exit code 0.
//   flood WINDOW COUNT SIZE CLIENT TEXT [COUNT SIZE CLIENT TEXT]...
//     posts COUNT executes with CLIENT as the sender, each in a block of
//     SIZE bytes that holds TEXT (with "%u" replaced by the block's handle)
//     and then TEXT's last character up to the end, without a terminator. CLIENT "own" is a window
//     of the peer's, "dead" the number of one it destroyed. Exit code 0.
//   data WINDOW MESSAGE COUNT SIZE [MESSAGE COUNT SIZE]...
//     posts COUNT messages of number MESSAGE (WM_DDE_ACK, DATA, POKE,
//     ADVISE or EXECUTE) from a window of its own, each carrying a block of
//     SIZE bytes (and an atom); MESSAGE plus 65536 posts them to the
//     window's thread instead. Exit code 0.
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

#include "owners/kernel.h"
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
  owners::UniqueGlobalAtom application, topic;
  NameAtoms(const char* applicationName, const char* topicName)
      : application(::GlobalAddAtomA(applicationName)), topic(::GlobalAddAtomA(topicName)) {}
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

// Posts the text as an execute from our client window and waits 2 s for its
// acknowledgement; the command block is freed afterwards.
bool executeFrom(HWND server, HWND client, const char* text) {
  const HGLOBAL command = commandBlock(text);
  if (!command) return false;
  waitingForExecute = true;
  ::PostMessageA(server, WM_DDE_EXECUTE, reinterpret_cast<WPARAM>(client),
                 reinterpret_cast<LPARAM>(command));
  const DWORD start = ::GetTickCount();
  while (!executeAcknowledged && ::GetTickCount() - start < 2000) {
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
    initiateAs(server, client, names.application.get(), names.topic.get());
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
    initiateAs(server, windowArgument(clients[i]), names.application.get(), names.topic.get());
  }
  return 0;
}

int postInitiates(HWND server, const char* application, const char* topic, int count,
                  char** clients) {
  const NameAtoms names(application, topic);
  for (int i = 0; i < count; ++i) {
    ::PostMessageA(server, WM_DDE_INITIATE, reinterpret_cast<WPARAM>(windowArgument(clients[i])),
                   MAKELPARAM(names.application.get(), names.topic.get()));
  }
  return 0;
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

int sendAll(HWND server, HWND client, int count, char** numbers) {
  for (int i = 0; i < count; ++i) {
    const LPARAM number = static_cast<LPARAM>(std::strtoul(numbers[i], nullptr, 10));
    DWORD_PTR result = 0;
    ::SendMessageTimeoutA(server, WM_DDE_EXECUTE, reinterpret_cast<WPARAM>(client), number,
                          SMTO_NORMAL, 5000, &result);
    ::SendNotifyMessageA(server, WM_DDE_EXECUTE, reinterpret_cast<WPARAM>(client), number);
  }
  // Sent messages are handled in order: the notifications were handled once this returns.
  DWORD_PTR result = 0;
  ::SendMessageTimeoutA(server, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result);
  return 0;
}

// A block of `size` bytes: the text, with "%u" in it replaced by the
// block's handle, then the text's last character to the end.
HGLOBAL filledBlock(const char* text, size_t size) {
  if (!*text || size == 0) return nullptr;
  const HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, size);
  if (!block) return nullptr;
  std::string filled = text;
  if (const size_t at = filled.find("%u"); at != std::string::npos) {
    filled.replace(at, 2, std::to_string(static_cast<unsigned>(reinterpret_cast<UINT_PTR>(block))));
  }
  char* const bytes = static_cast<char*>(::GlobalLock(block));
  std::memset(bytes, filled.back(), size);
  std::memcpy(bytes, filled.data(), filled.size() < size ? filled.size() : size);
  ::GlobalUnlock(block);
  return block;
}

int flood(HWND server, int count, char** cases) {
  const HWND own = makeClientWindow();
  const HWND dead = makeClientWindow();
  if (!own || !dead) return kBadArguments;
  ::DestroyWindow(dead);
  for (int i = 0; i + 3 < count; i += 4) {
    const char* const text = cases[i + 3];
    const std::string name = cases[i + 2];
    const HWND client = name == "own" ? own : name == "dead" ? dead : windowArgument(cases[i + 2]);
    const int executes = std::atoi(cases[i]);
    const size_t size = std::strtoul(cases[i + 1], nullptr, 10);
    for (int n = 0; n < executes; ++n) {
      const HGLOBAL block = filledBlock(text, size);
      if (!block) return kBadArguments;
      if (!::PostMessageA(server, WM_DDE_EXECUTE, reinterpret_cast<WPARAM>(client),
                          reinterpret_cast<LPARAM>(block))) {
        ::GlobalFree(block);
        return kBadArguments;
      }
    }
  }
  return 0;
}

int postData(HWND server, int count, char** cases) {
  const HWND own = makeClientWindow();
  if (!own) return kBadArguments;
  const ATOM item = ::GlobalAddAtomA("TolvaneFolderPeerItem");
  const DWORD thread = ::GetWindowThreadProcessId(server, nullptr);
  for (int i = 0; i + 2 < count; i += 3) {
    const unsigned long number = std::strtoul(cases[i], nullptr, 10);
    const UINT message = static_cast<UINT>(number & 0xFFFF);
    const bool toThread = (number & 0x10000) != 0;
    const int messages = std::atoi(cases[i + 1]);
    const size_t size = std::strtoul(cases[i + 2], nullptr, 10);
    for (int n = 0; n < messages; ++n) {
      const HGLOBAL block = filledBlock("data", size);
      if (!block) return kBadArguments;
      const auto handle = reinterpret_cast<UINT_PTR>(block);
      // An execute's lParam is its block; an acknowledgement carries the
      // block where an execute's goes, the others where their data goes.
      const LPARAM lParam = message == WM_DDE_EXECUTE ? static_cast<LPARAM>(handle)
                            : message == WM_DDE_ACK   ? ::PackDDElParam(message, 0, handle)
                                                      : ::PackDDElParam(message, handle, item);
      const WPARAM from = reinterpret_cast<WPARAM>(own);
      if (!(toThread ? ::PostThreadMessageA(thread, message, from, lParam)
                     : ::PostMessageA(server, message, from, lParam))) {
        ::FreeDDElParam(message, lParam);
        ::GlobalFree(block);
        return kBadArguments;
      }
    }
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
  if (mode == "send" && argc >= 5)
    return sendAll(windowArgument(argv[2]), windowArgument(argv[3]), argc - 4, argv + 4);
  if (mode == "flood" && argc >= 7 && (argc - 3) % 4 == 0)
    return flood(windowArgument(argv[2]), argc - 3, argv + 3);
  if (mode == "data" && argc >= 6 && (argc - 3) % 3 == 0)
    return postData(windowArgument(argv[2]), argc - 3, argv + 3);
  if (mode == "race" && argc == 6) {
    return race(windowArgument(argv[2]), windowArgument(argv[3]), std::atoi(argv[4]), argv[5]);
  }
  return kBadArguments;
}
