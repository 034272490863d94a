// The shell's folder requests over DDE. The window answers a conversation
// for the registered application and topic only when the initiate was sent
// (never posted) from the thread of the client window it names, a window of
// this process; a client window has one conversation, whatever spelling of
// its handle a message uses. An open request is shown in the browser,
// explore and find requests go back to the shell's own verbs. An execute is
// carried out and answered only for a client of a live conversation, and
// only when it was posted; a terminate is answered only for such a client:
// their wParam is whatever the sender wrote, and any process can post to
// the window. Where the platform copies what is posted to the window (the
// command block, other DDE messages' data), the window frees the copies.
#include "folder_dde.h"

#include <dde.h>
#include <shellapi.h>

#include <cstring>

#include "browser_host.h"
#include "folder_command.h"
#include "folder_conversations.h"
#include "folder_dde_names.h"
#include "folder_windows.h"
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

// How long an initiate's acknowledgement may wait for the client's thread.
constexpr UINT kAckWaitMs = 500;

bool isWindowOfThisProcess(HWND window) noexcept {
  DWORD processId = 0;
  ::GetWindowThreadProcessId(window, &processId);
  return processId == ::GetCurrentProcessId();
}

// Whether the initiate being handled came from the thread of the client
// window it names, as the protocol has a client send it. From this window's
// own thread it is a plain call of the window procedure (a posted one never
// gets here: the thread's queue hook drops it); from another thread it is
// an inter-thread send. Another process that passes a window of ours off
// as its own is refused for the windows of this thread; for a window of
// another thread of ours a send from there and from another process look
// the same.
bool isSentFromClientThread(HWND server, HWND client) noexcept {
  const DWORD kind = ::InSendMessageEx(nullptr) & (ISMEX_SEND | ISMEX_NOTIFY | ISMEX_CALLBACK);
  if (::GetWindowThreadProcessId(client, nullptr) == ::GetCurrentThreadId()) {
    return kind == ISMEX_NOSEND && isQueueGuarded(server);
  }
  return kind == ISMEX_SEND;
}

// Whether the message being handled was sent from another thread (or
// process), by any kind of send.
bool isSentFromAnotherThread() noexcept {
  return (::InSendMessageEx(nullptr) & (ISMEX_SEND | ISMEX_NOTIFY | ISMEX_CALLBACK)) != 0;
}

// The platform's copy of a command block, freed when the execute is done:
// after the acknowledgement is posted, which hands the client its own block.
using QueuedCopy = owners::UniqueAny<HGLOBAL, ::GlobalFree>;

// Posts an acknowledgement with its packed lParam; true when it went, else
// the lParam is freed.
bool postAck(HWND to, HWND from, LPARAM ack) noexcept {
  if (!ack) return false;
  if (::PostMessageA(to, WM_DDE_ACK, reinterpret_cast<WPARAM>(from), ack)) return true;
  ::FreeDDElParam(WM_DDE_ACK, ack);
  return false;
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
  const HWND server = host.window;
  const HWND client = normalisedWindow(reinterpret_cast<HWND>(wParam));
  // A browser window is never a client: the conversation would answer
  // itself, or another browser window, without end.
  if (!client || client == server || isFolderWindow(client)) return 0;
  if (!isWindowOfThisProcess(client) || !isSentFromClientThread(server, client)) return 0;
  owners::UniqueGlobalAtom application(::GlobalAddAtomA(folderDdeNames.application));
  owners::UniqueGlobalAtom topic(::GlobalAddAtomA(folderDdeNames.topic));
  // A zero (wildcard) atom in the request matches no name: only a request
  // for exactly this application and topic is answered.
  if (application.get() && topic.get() && application.get() == LOWORD(lParam) &&
      topic.get() == HIWORD(lParam) && beginConversation(server, client)) {
    // A client that initiates waits in its send for the acknowledgement and
    // takes it at once. A window passed off as a client by another process
    // may belong to a thread of ours that is busy and does not pump: the
    // window waits for it only briefly, and never again.
    DWORD_PTR result = 0;
    if (!::SendMessageTimeoutA(client, WM_DDE_ACK, reinterpret_cast<WPARAM>(server),
                               MAKELPARAM(application.get(), topic.get()), SMTO_BLOCK, kAckWaitMs,
                               &result)) {
      // A send that timed out is not delivered later (seen under Wine 8):
      // the atoms stay ours.
      markUnanswered(server, client);
      return 0;
    }
    // The atoms of an acknowledgement are the client's to delete.
    application.handOver();
    topic.handOver();
  }
  return 0;
}

LRESULT onDdeTerminate(BrowserHost& host, WPARAM wParam, LPARAM) noexcept {
  // Only a live conversation's client is answered: a terminate naming
  // anything else (this window itself among them) is dropped, so no
  // terminate goes round between windows of this process.
  const HWND client = normalisedWindow(reinterpret_cast<HWND>(wParam));
  if (!client || client == host.window || !endConversation(host.window, client)) return 0;
  ::PostMessageA(client, WM_DDE_TERMINATE, reinterpret_cast<WPARAM>(host.window), 0);
  return 0;
}

LRESULT onDdeExecute(BrowserHost& host, WPARAM wParam, LPARAM lParam) noexcept {
  // Executes are posted. A send from another thread passes its lParam as it
  // is, which from another process is a number that may name memory of
  // ours: it is neither read, acknowledged nor freed.
  if (isSentFromAnotherThread()) return 0;
  UINT_PTR unused = 0;
  UINT_PTR commandHandle = 0;
  if (!::UnpackDDElParam(WM_DDE_EXECUTE, lParam, &unused, &commandHandle)) return 0;
  const HGLOBAL command = reinterpret_cast<HGLOBAL>(commandHandle);
  // A block the platform copied for this window is ours, whatever happens
  // to the execute; the client's own goes back to it with the acknowledgement.
  QueuedCopy copy(takeQueuedCopy(host.window, WM_DDE_EXECUTE, lParam) ? command : nullptr);
  // Only a client of a live conversation is served, or answered (those are
  // windows of this process). Anything else is dropped: its list field
  // would name memory or handles that are not its own, and an
  // acknowledgement to a window that is no client would never be freed.
  const HWND client = normalisedWindow(reinterpret_cast<HWND>(wParam));
  bool answered = false;
  if (isLiveConversation(host.window, client)) {
    DDEACK status{};
    {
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
    answered =
        postAck(client, host.window,
                ::ReuseDDElParam(lParam, WM_DDE_EXECUTE, WM_DDE_ACK, statusWord, commandHandle));
  }
  // The platform keeps its copy paired with the client's block until an
  // acknowledgement carries the copy, and would hand that block to the next
  // client whose copy reuses the handle. An execute not answered is
  // acknowledged to this window itself, which drops it; should even that
  // fail, the copy is left rather than its handle reused.
  if (copy && !answered &&
      !postAck(host.window, host.window, ::PackDDElParam(WM_DDE_ACK, 0, commandHandle))) {
    copy.handOver();
  }
  return 0;
}

bool onDdeUnserved(BrowserHost& host, UINT message, LPARAM lParam) noexcept {
  // The browser window is no client and serves no data: a message of these
  // that came through its queue is nobody else's, and is dropped.
  if (!takeQueuedCopy(host.window, message, lParam)) return false;
  UINT_PTR low = 0;
  UINT_PTR high = 0;
  if (::UnpackDDElParam(message, lParam, &low, &high)) {
    // The data's copy; an acknowledgement carries a status there, and in
    // its high part a block of the client's, not ours.
    if (message != WM_DDE_ACK && low) ::GlobalFree(reinterpret_cast<HGLOBAL>(low));
    ::FreeDDElParam(message, lParam);
  }
  return true;
}

void beginFolderRequests(BrowserHost& host) noexcept { guardFolderWindow(host.window); }

void endFolderConversations(BrowserHost& host) noexcept {
  endConversations(host.window);
  unguardFolderWindow(host.window);
}

}  // namespace tolvane
