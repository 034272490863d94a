// The shell's folder requests over DDE. The window answers a conversation
// for the registered application and topic only for a client window of its
// own thread whose initiate is a call from that thread (SendMessage within
// one thread): a send from another thread of this process and one from
// another process look the same (InSendMessageEx answers ISMEX_SEND for
// both), so a window of any other thread (a worker's, the DDE management
// library's, COM's) is never taken for a client. A client window has one
// conversation, whatever spelling of its handle a message uses. An open
// request is shown in the browser, explore and find requests go back to
// the shell's own verbs. An execute is carried out and answered only for
// the client of a live conversation, and only when it was posted; a
// terminate is answered only for such a client: their wParam is whatever
// the sender wrote, and any process can post to the window. Where the
// receiver of a posted DDE message frees what it carries (its lParam,
// and the data of a message it does not answer), the window does; of an
// execute it frees nothing but the copy Wine makes of the command block.
#include "folder_dde.h"

#include <dde.h>
#include <shellapi.h>

#include <cstring>
#include <cwchar>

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

// Whether the initiate being handled is a call from the client window's
// thread, which is this window's own, as the protocol has a client send it
// (a posted one never gets here: the thread's queue hook drops it).
bool isInitiateOfOwnThread(HWND server, HWND client) noexcept {
  const DWORD kind = ::InSendMessageEx(nullptr) & (ISMEX_SEND | ISMEX_NOTIFY | ISMEX_CALLBACK);
  return ::GetWindowThreadProcessId(client, nullptr) == ::GetCurrentThreadId() &&
         kind == ISMEX_NOSEND && isQueueGuarded(server);
}

// Whether the message being handled was sent from another thread (or
// process), by any kind of send.
bool isSentFromAnotherThread() noexcept {
  return (::InSendMessageEx(nullptr) & (ISMEX_SEND | ISMEX_NOTIFY | ISMEX_CALLBACK)) != 0;
}

// Wine's copy of a command block (platformLeavesExecuteCopies), freed when
// the execute is done: after the acknowledgement is posted, which hands the
// client its own block.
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

// Carries out a command block of `size` bytes (it need not hold a
// terminator); true when it named one of the three commands and was carried
// out. Between two Unicode windows the block is UTF-16 (the documented form
// of WM_DDE_EXECUTE), read in the ANSI code page like every other text: a
// character with no ANSI form leaves it unrecognised rather than make a "?"
// of it, which would name another path.
bool carryOutBlock(BrowserHost& host, const void* block, size_t size, bool unicode) noexcept {
  if (!unicode) return carryOut(host, static_cast<const char*>(block), size);
  const auto* wide = static_cast<const wchar_t*>(block);
  const int length = static_cast<int>(wcsnlen(wide, size / sizeof(wchar_t)));
  if (length == 0) return carryOut(host, "", 0);
  BOOL lossy = FALSE;
  const int bytes = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, length, nullptr, 0,
                                          nullptr, &lossy);
  if (bytes <= 0 || lossy) return false;
  const owners::UniqueLocal<char> text(static_cast<char*>(::LocalAlloc(LMEM_FIXED, bytes)));
  if (!text) return false;
  if (::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, length, text.get(), bytes, nullptr,
                            &lossy) != bytes ||
      lossy) {
    return false;
  }
  return carryOut(host, text.get(), static_cast<size_t>(bytes));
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
  if (!isInitiateOfOwnThread(server, client)) return 0;
  owners::UniqueGlobalAtom application(::GlobalAddAtomA(folderDdeNames.application));
  owners::UniqueGlobalAtom topic(::GlobalAddAtomA(folderDdeNames.topic));
  // A zero (wildcard) atom in the request matches no name: only a request
  // for exactly this application and topic is answered.
  if (application.get() && topic.get() && application.get() == LOWORD(lParam) &&
      topic.get() == HIWORD(lParam) && beginConversation(server, client)) {
    // The client's window is this thread's: the send is a call of its
    // window procedure, which runs to its end however long it takes. Once
    // it ran, the atoms are the client's to delete, as the protocol says;
    // they stay ours only when the client window is gone and never got them.
    if (!::IsWindow(client)) return 0;
    ::SendMessageA(client, WM_DDE_ACK, reinterpret_cast<WPARAM>(server),
                   MAKELPARAM(application.get(), topic.get()));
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
  // The server never frees the command block: it hands it back in its
  // acknowledgement and the client frees it (WM_DDE_EXECUTE, WM_DDE_ACK).
  // Only a copy that Wine made for this window, which nobody else would
  // free, is freed here, whatever happens to the execute.
  QueuedCopy copy(takeQueuedMessage(host.window, WM_DDE_EXECUTE, lParam) &&
                          platformLeavesExecuteCopies()
                      ? command
                      : nullptr);
  // Only a client of a live conversation is served, or answered (those are
  // windows of this thread). Anything else is dropped: its list field
  // would name memory or handles that are not its own, and an
  // acknowledgement to a window that is no client would never be freed.
  const HWND client = normalisedWindow(reinterpret_cast<HWND>(wParam));
  bool answered = false;
  if (isLiveConversation(host.window, client)) {
    DDEACK status{};
    {
      const owners::GlobalLockScope text(command);
      const bool unicode = ::IsWindowUnicode(host.window) && ::IsWindowUnicode(client);
      if (text.get() && carryOutBlock(host, text.get(), text.size(), unicode)) status.fAck = 1;
    }
    WORD statusWord = 0;
    static_assert(sizeof status == sizeof statusWord);
    std::memcpy(&statusWord, &status, sizeof statusWord);
    // The client gets its command handle back and frees it.
    answered =
        postAck(client, host.window,
                ::ReuseDDElParam(lParam, WM_DDE_EXECUTE, WM_DDE_ACK, statusWord, commandHandle));
  }
  // Wine keeps its copy paired with the client's block until an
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
  if (!takeQueuedMessage(host.window, message, lParam)) return false;
  UINT_PTR low = 0;
  UINT_PTR high = 0;
  if (::UnpackDDElParam(message, lParam, &low, &high)) {
    // The receiver of data, a poke or an advise request frees its memory
    // object unless it answers with a negative acknowledgement
    // (WM_DDE_DATA, WM_DDE_POKE, WM_DDE_ADVISE), and frees the posted
    // lParam (FreeDDElParam): on every platform. An acknowledgement
    // carries a status there, and in its high part an atom or a block of
    // the client's, not ours.
    if (message != WM_DDE_ACK && low) ::GlobalFree(reinterpret_cast<HGLOBAL>(low));
    ::FreeDDElParam(message, lParam);
  }
  return true;
}

void beginFolderRequests(BrowserHost& host) noexcept { guardFolderWindow(host.window); }

void endFolderConversations(BrowserHost& host) noexcept { endConversations(host.window); }

void releaseFolderWindow(HWND window) noexcept { unguardFolderWindow(window); }

}  // namespace tolvane
