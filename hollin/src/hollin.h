// The DDE client of hollin: the procedure body and the two routines it is
// made of. Nothing here throws.
#pragma once

#include <atomic>

#include "dde_owners.h"
#include "extension/call_block.h"
#include "extension/host_services.h"

namespace hollin {

class ConversationThread;

// DDEML command flags of every initialisation: a client only, told of
// nothing (APPCMD_CLIENTONLY | CBF_SKIP_ALLNOTIFICATIONS).
constexpr DWORD kDdeCommandFlags = APPCMD_CLIENTONLY | CBF_SKIP_ALLNOTIFICATIONS;
static_assert(kDdeCommandFlags == 0x003C0010);

// How long a request may take before DDEML gives up on it, in milliseconds.
constexpr DWORD kRequestTimeoutMs = 60000;

// The host database cell that receives the instance number as a "long".
constexpr char kInstanceCell[] = "user.webBrowser.ddeInst";

// Whether a call still waits for its conversation, and with whom it talks.
// The call marks itself answered when its deadline passes or the other
// program is gone; the conversation's thread asks before it connects and
// claims the request before sending it, so that nothing reaches the other
// program once the call has answered. Once connected, the thread tells the
// call the conversation's two windows, which the call watches.
class CallWaiting {
 public:
  bool stillWaiting() const noexcept;
  // True, and the request marked as going out, unless the call answered.
  bool claimRequest() noexcept;
  // The call's side: answered, unless the request is going out already.
  void answered() noexcept;
  // The thread's side, once the request's transaction has returned.
  void requestEnded() noexcept;
  // Whether the request is out and its answer awaited: only then does the
  // other program's window going away mean that the call waits in vain (it
  // goes as the conversation ends, too).
  bool inRequest() const noexcept { return stage_.load() == kRequesting; }

  // The thread's side, once DdeConnect has answered: the other program's
  // window and DDEML's client window of this thread.
  void connected(HWND partner, HWND client) noexcept;
  HWND partner() const noexcept { return partner_.load(); }
  HWND client() const noexcept { return client_.load(); }

 private:
  enum Stage { kWaiting, kRequesting, kAnswered, kRequestEnded };
  std::atomic<int> stage_{kWaiting};
  std::atomic<HWND> partner_{nullptr}, client_{nullptr};
};

// The body of DDEExecute: parameters 0, 1 and 2 are the service, topic and
// item of one text request. On success the result is a one-byte handle
// holding "L", whatever the other program did or failed to do by the call's
// deadline; on failure errorText holds the reason and the result fields are
// untouched.
HostBool ddeExecute(ProcCallBlock* block, const HostServices* host) noexcept;

// Has the conversation's thread start its DDEML instance and stores the
// instance's number in the cell (0 when DDEML refused, or no thread could
// start). False when the host has no database root (no thread is started
// then) or did not store the number.
bool InitDDE(const HostServices* host, ConversationThread& conversation) noexcept;

// On the thread that started `instance`: sends `item` as a CF_TEXT request
// to service/topic and waits up to kRequestTimeoutMs for the answer, which
// is not used; connects and sends only while the call still waits. Reports
// nothing: any DDE failure just ends the attempt. Ends the instance.
void SendDDE(DdeInstance& instance, const char* service, const char* topic, const char* item,
             CallWaiting& call) noexcept;

}  // namespace hollin
