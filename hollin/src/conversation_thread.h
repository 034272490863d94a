// The DDE side of one call runs on a kept thread of hollin's (dde_threads.h),
// so that the call ends by its deadline whatever other programs do:
// DdeConnect broadcasts its initiate to every top-level window and waits on
// each, and nothing bounds that wait from outside. The calling thread hands
// the thread the copies of the parameters, stores the instance number the
// thread reports, lets it go on (or stop), and waits for it until the
// deadline, or until the other program's window or process is gone. A
// thread the call gave up on finishes by itself: it starts no more traffic,
// ends its instance, frees what it shares with the call, and then serves
// later calls.
#pragma once

#include <windows.h>

#include <optional>
#include <utility>

#include "extension/routines.h"
#include "extension/work_elsewhere.h"
#include "hollin.h"
#include "owners/kernel.h"

namespace hollin {

// How long past the request's own time-out the call waits for its thread:
// room for the connection, the disconnection and the instance's end.
constexpr DWORD kDeadlineMarginMs = 5000;
// The longest a call waits for its conversation, counted from its start.
constexpr DWORD kCallDeadlineMs = kRequestTimeoutMs + kDeadlineMarginMs;
// How often the waiting call looks whether the other program's window is
// still there; a process that ends is seen at once.
constexpr DWORD kPartnerCheckMs = 500;
// How often a connecting call wakes other calls' threads held in requests.
constexpr DWORD kWakeOthersMs = 10;

// The copies of the parameters; as members end: cmdStr, topicStr, exeName.
struct RequestCopies {
  extension::ParamText exeName, topicStr, cmdStr;
};

// The work of one call on its thread, shared with the call. The thread
// starts the instance and reports its number (`numbered`), waits for the
// call's answer (`decided`), makes the request or not, and frees the copies
// before the call hears that the work ended, so that they are gone when the
// call returns.
struct Conversation final : extension::OffThreadWork {
  explicit Conversation(RequestCopies&& parameters) noexcept;
  void run() noexcept override;

  std::optional<RequestCopies> copies;
  owners::UniqueKernelHandle numbered;  // set by the thread once `instance` holds the number
  owners::UniqueKernelHandle decided;   // set by the call once `go` holds its answer
  DWORD instance = 0;                   // 0 when DDEML refused to start one
  bool go = false;                      // the number was stored: make the request
  CallWaiting call;                     // whether the call still waits
};

// One call's conversation, seen from the call.
class ConversationThread {
 public:
  // Takes the three copies; the deadline starts now. Starts nothing yet.
  ConversationThread(extension::ParamText exeName, extension::ParamText topicStr,
                     extension::ParamText cmdStr) noexcept;
  // Tells a thread still waiting for finish() to stop, and lets go of the
  // call's share. Never waits.
  ~ConversationThread();
  ConversationThread(const ConversationThread&) = delete;
  ConversationThread& operator=(const ConversationThread&) = delete;

  // Hands the work to a kept thread, which starts the DDEML instance, and
  // waits (until the deadline) for the instance's number. 0 when DDEML
  // refused, when no thread could be had (no memory, no event), or at the
  // deadline.
  DWORD start() noexcept;

  // Lets the thread make its request (go) or only end its instance, and
  // waits for it to be done, for the deadline, or for the other program to
  // be gone; from then on the thread starts no more traffic. Nothing happens
  // when start() found no thread.
  void finish(bool go) noexcept;

 private:
  // Waits for the thread to be done, answering sent messages, until the
  // deadline or until the other program is gone; true when it is done.
  bool waitForThread() noexcept;

  Conversation* conversation_;                 // null when there was no memory for it
  extension::OffThread<Conversation> worker_;  // the call's share of it
  ULONGLONG deadline_;    // GetTickCount64 reading at which the call stops waiting
  bool started_ = false;  // a thread took the work
  bool decided_ = false;
};

}  // namespace hollin
