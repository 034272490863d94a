// tolvane_folder_dde_client.exe WINDOW APPLICATION TOPIC COMMAND: a DDE
// client in a process of its own. It asks the window for a conversation on
// APPLICATION and TOPIC, then posts COMMAND as an execute and waits a while
// for the acknowledgement. Exit code: the number of answers to the initiate
// (bits 0-1), 4 when the execute was acknowledged, 8 when with fAck set,
// 16 when its command handle came back; 255 on bad arguments.
// clang-format off
#include <windows.h>
#include <dde.h>
// clang-format on

#include <cstdlib>
#include <cstring>

namespace {

int initiateAnswers = 0;
bool executeAcknowledged = false;
WORD executeStatus = 0;
UINT_PTR returnedHandle = 0;
bool waitingForExecute = false;

LRESULT CALLBACK clientProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DDE_ACK) {
    if (!waitingForExecute) {
      ++initiateAnswers;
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 255;
  const HWND server = reinterpret_cast<HWND>(std::strtoul(argv[1], nullptr, 10));
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = clientProc;
  windowClass.hInstance = ::GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "TolvaneFolderDdeClient";
  ::RegisterClassA(&windowClass);
  const HWND client = ::CreateWindowA("TolvaneFolderDdeClient", "", WS_OVERLAPPED, 0, 0, 10, 10,
                                      nullptr, nullptr, windowClass.hInstance, nullptr);
  if (!client) return 255;

  const ATOM application = ::GlobalAddAtomA(argv[2]);
  const ATOM topic = ::GlobalAddAtomA(argv[3]);
  DWORD_PTR result = 0;
  ::SendMessageTimeoutA(server, WM_DDE_INITIATE, reinterpret_cast<WPARAM>(client),
                        MAKELPARAM(application, topic), SMTO_NORMAL, 5000, &result);
  if (application) ::GlobalDeleteAtom(application);
  if (topic) ::GlobalDeleteAtom(topic);

  const size_t length = std::strlen(argv[4]);
  const HGLOBAL command = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, length + 1);
  if (!command) return 255;
  std::memcpy(::GlobalLock(command), argv[4], length + 1);
  ::GlobalUnlock(command);
  waitingForExecute = true;
  ::PostMessageA(server, WM_DDE_EXECUTE, reinterpret_cast<WPARAM>(client),
                 reinterpret_cast<LPARAM>(command));
  const DWORD start = ::GetTickCount();
  while (!executeAcknowledged && ::GetTickCount() - start < 5000) {
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG message;
    while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&message);
  }
  ::GlobalFree(command);
  ::DestroyWindow(client);
  int code = initiateAnswers > 3 ? 3 : initiateAnswers;
  if (executeAcknowledged) code |= 4;
  if (executeStatus & 0x8000) code |= 8;
  if (returnedHandle == reinterpret_cast<UINT_PTR>(command)) code |= 16;
  return code;
}
