// The shell's folder requests over DDE. The window answers a conversation
// for the registered application and topic, for clients of its own process
// only; an open request is shown in the browser, explore and find requests
// go back to the shell's own verbs. An execute is carried out only for a
// client the window acknowledged and that has not terminated: its wParam is
// whatever the sender wrote, and any process can post to the window.
#include "folder_dde.h"

#include <dde.h>
#include <shellapi.h>

#include <cstring>

#include "browser_host.h"
#include "folder_command.h"
#include "folder_conversations.h"
#include "folder_dde_names.h"
#include "owners/kernel.h"

namespace tolvane {
namespace {

// The busy flag for the length of one shell command: a conversation that the
// shell starts meanwhile (it is delivered on this thread) is not answered.
// A request carried out inside another one's shell command (a nested
// message loop) leaves the flag as it found it.
class BusyScope {
 public:
  explicit BusyScope(BrowserHost& host) noexcept : host_(host), previous_(host.busy) {
    host_.busy = 1;
  }
  ~BusyScope() { host_.busy = previous_; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  BrowserHost& host_;
  const LONG previous_;
};

bool isWindowOfThisProcess(HWND window) noexcept {
  DWORD processId = 0;
  ::GetWindowThreadProcessId(window, &processId);
  return processId == ::GetCurrentProcessId();
}

// An initiate sent from another thread that names a window of this window's
// own thread as the client cannot be genuine: a client sends from the
// thread of its window. Another process sends so when it passes a window
// of ours for its own.
bool isForeignSenderOfOurWindow(HWND server, HWND client) noexcept {
  if ((::InSendMessageEx(nullptr) & ISMEX_SEND) == 0) return false;
  return ::GetWindowThreadProcessId(client, nullptr) == ::GetWindowThreadProcessId(server, nullptr);
}

// Hands an explore or find request to the shell's verb of that name. The
// shell's answer is not passed on.
void runShellVerb(BrowserHost& host, const FolderCommand& command, const char* verb,
                  const char* folderClass) noexcept {
  BusyScope busy(host);
  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = folderClass ? SEE_MASK_CLASSNAME : 0;
  if (command.path[0]) {
    info.lpFile = command.path;
  } else {
    info.fMask |= SEE_MASK_IDLIST;
    info.lpIDList = command.idList.get();
  }
  info.lpClass = folderClass;
  info.hwnd = nullptr;
  info.nShow = command.show;
  info.lpVerb = verb;
  ::ShellExecuteExA(&info);
}

// Carries out a command text; true when it named one of the three commands.
bool carryOut(BrowserHost& host, const char* text, size_t length) noexcept {
  const FolderCommand command = parseFolderCommand(text, length, folderDdeNames);
  switch (command.kind) {
    case FolderCommandKind::open:
      if (command.path[0]) {
        host.navigateToUrl(command.path);
      } else if (command.idList) {
        host.navigateToIdList(command.idList.get());
      }
      return true;
    case FolderCommandKind::explore:
      runShellVerb(host, command, "explore", "folder");
      return true;
    case FolderCommandKind::find:
      runShellVerb(host, command, "find", nullptr);
      return true;
    default:
      return false;
  }
}

}  // namespace

static_assert(sizeof(SHELLEXECUTEINFOA) == 60, "the shell's 32-bit execute record");

LRESULT onDdeInitiate(BrowserHost& host, WPARAM wParam, LPARAM lParam) noexcept {
  if (host.busy) return 0;
  const HWND client = reinterpret_cast<HWND>(wParam);
  if (!isWindowOfThisProcess(client) || isForeignSenderOfOurWindow(host.window, client)) return 0;
  owners::UniqueGlobalAtom application(::GlobalAddAtomA(folderDdeNames.application));
  owners::UniqueGlobalAtom topic(::GlobalAddAtomA(folderDdeNames.topic));
  // A zero (wildcard) atom in the request matches no name: only a request
  // for exactly this application and topic is answered.
  if (application.get() && topic.get() && application.get() == LOWORD(lParam) &&
      topic.get() == HIWORD(lParam) && beginConversation(host.window, client)) {
    ::SendMessageA(client, WM_DDE_ACK, reinterpret_cast<WPARAM>(host.window),
                   MAKELPARAM(application.get(), topic.get()));
    // The atoms of an acknowledgement are the client's to delete.
    application.handOver();
    topic.handOver();
  }
  return 0;
}

LRESULT onDdeTerminate(BrowserHost& host, WPARAM wParam, LPARAM) noexcept {
  const HWND client = reinterpret_cast<HWND>(wParam);
  endConversation(host.window, client);
  ::PostMessageA(client, WM_DDE_TERMINATE, reinterpret_cast<WPARAM>(host.window), 0);
  return 0;
}

LRESULT onDdeExecute(BrowserHost& host, WPARAM wParam, LPARAM lParam) noexcept {
  const HWND client = reinterpret_cast<HWND>(wParam);
  UINT_PTR unused = 0;
  UINT_PTR commandHandle = 0;
  if (!::UnpackDDElParam(WM_DDE_EXECUTE, lParam, &unused, &commandHandle)) return 0;
  const HGLOBAL command = reinterpret_cast<HGLOBAL>(commandHandle);
  DDEACK status{};
  // Only a client of a live conversation is served (those are windows of
  // this process). Anything else is acknowledged with fAck clear and
  // nothing is done: its list field would name memory or handles that are
  // not its own.
  if (isLiveConversation(host.window, client)) {
    const owners::GlobalLockScope text(command);
    // The block comes from the client and need not hold a terminator.
    if (text.get() && carryOut(host, static_cast<const char*>(text.get()), text.size())) {
      status.fAck = 1;
    }
  }
  WORD statusWord = 0;
  static_assert(sizeof status == sizeof statusWord);
  std::memcpy(&statusWord, &status, sizeof statusWord);
  // The client gets its command handle back and frees it.
  const LPARAM ack =
      ::ReuseDDElParam(lParam, WM_DDE_EXECUTE, WM_DDE_ACK, statusWord, commandHandle);
  if (!::PostMessageA(client, WM_DDE_ACK, reinterpret_cast<WPARAM>(host.window), ack)) {
    ::FreeDDElParam(WM_DDE_ACK, ack);
  }
  return 0;
}

void endFolderConversations(BrowserHost& host) noexcept { endConversations(host.window); }

}  // namespace tolvane
