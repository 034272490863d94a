// The conversation of one call on a kept thread, and the wait of the call
// for it.
#include "conversation_thread.h"

// dde.h builds on the types of windows.h.
#include <dde.h>

#include <algorithm>
#include <new>
#include <utility>

#include "dde_threads.h"

namespace hollin {

namespace {

constexpr ULONGLONG kForever = ~ULONGLONG{0};
constexpr DWORD kTimedOut = ~DWORD{0};

// Waits until one of the `count` objects is signalled or the GetTickCount64
// reading `deadline` passes (kForever: no deadline). Meanwhile it answers
// the messages other threads and programs send to this thread's windows,
// DDEML's connect broadcast among them (a call that did not would hold up
// its own thread's DdeConnect on the host's windows); posted messages,
// input and timers stay queued for the thread's own loop. The index of the
// object signalled, or kTimedOut (a wait that failed counts as one).
DWORD waitAnsweringSent(const HANDLE* objects, DWORD count, ULONGLONG deadline) noexcept {
  for (;;) {
    DWORD timeout = INFINITE;
    if (deadline != kForever) {
      const ULONGLONG now = ::GetTickCount64();
      if (now >= deadline) return kTimedOut;
      timeout = DWORD(std::min<ULONGLONG>(deadline - now, INFINITE - 1));
    }
    const DWORD got = ::MsgWaitForMultipleObjects(count, objects, FALSE, timeout, QS_SENDMESSAGE);
    if (got < WAIT_OBJECT_0 + count) return got - WAIT_OBJECT_0;
    if (got != WAIT_OBJECT_0 + count) return kTimedOut;  // the deadline, or a wait that failed
    // Peeking runs the sent messages; PM_QS_SENDMESSAGE leaves the rest.
    MSG msg;
    ::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

bool waitAnsweringSent(HANDLE object, ULONGLONG deadline) noexcept {
  return waitAnsweringSent(&object, 1, deadline) == 0;
}

void letGo(SharedRequest* shared) noexcept {
  if (shared && --shared->shares == 0) delete shared;
}

// The call's work on the kept thread.
void converse(void* parameter) noexcept {
  auto* shared = static_cast<SharedRequest*>(parameter);
  {
    // InitDDE's start of the instance: a refusal leaves the number 0.
    DWORD id = 0;
    ::DdeInitializeA(&id, nullptr, kDdeCommandFlags, 0);
    DdeInstance instance(id);
    shared->instance = id;
    ::SetEvent(shared->numbered.get());
    // DDEML's window of this thread answers broadcasts while it waits.
    waitAnsweringSent(shared->decided.get(), kForever);
    if (shared->go)
      SendDDE(instance, shared->exeName.c_str(), shared->topicStr.c_str(), shared->cmdStr.c_str(),
              shared->call);
  }
  destroyThreadWindows();
  // Said once the copies may be freed, so that they are gone when the call
  // returns; the thread's own handle outlives what it shares with the call.
  const owners::UniqueKernelHandle done(std::move(shared->threadsDone));
  letGo(shared);
  ::SetEvent(done.get());
}

// The other program of the conversation is gone when its window is, or its
// process has ended (its windows may outlive it for a moment).
bool partnerGone(HWND partner, HANDLE process) noexcept {
  return !::IsWindow(partner) || (process && ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0);
}

}  // namespace

bool CallWaiting::stillWaiting() const noexcept { return stage_.load() != kAnswered; }

bool CallWaiting::claimRequest() noexcept {
  int expected = kWaiting;
  return stage_.compare_exchange_strong(expected, kRequesting);
}

void CallWaiting::answered() noexcept {
  int expected = kWaiting;
  stage_.compare_exchange_strong(expected, kAnswered);
}

void CallWaiting::requestEnded() noexcept { stage_.store(kRequestEnded); }

void CallWaiting::connected(HWND partner, HWND client) noexcept {
  client_.store(client);
  partner_.store(partner);
}

ConversationThread::ConversationThread(extension::ParamText exeName, extension::ParamText topicStr,
                                       extension::ParamText cmdStr) noexcept
    : deadline_(::GetTickCount64() + kCallDeadlineMs) {
  shared_ =
      new (std::nothrow) SharedRequest(std::move(exeName), std::move(topicStr), std::move(cmdStr));
  if (!shared_) return;
  shared_->numbered.reset(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
  shared_->decided.reset(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
  shared_->done.reset(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
  HANDLE copy = nullptr;
  const HANDLE self = ::GetCurrentProcess();
  if (shared_->done &&
      ::DuplicateHandle(self, shared_->done.get(), self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
    shared_->threadsDone.reset(copy);
}

ConversationThread::~ConversationThread() {
  if (started_ && !decided_) {
    shared_->call.answered();
    ::SetEvent(shared_->decided.get());  // go stays false
  }
  letGo(shared_);
}

DWORD ConversationThread::start() noexcept {
  if (!shared_ || !shared_->numbered || !shared_->decided || !shared_->threadsDone) return 0;
  ++shared_->shares;  // the thread's
  if (!runOnDdeThread(converse, shared_)) {
    --shared_->shares;
    return 0;
  }
  started_ = true;
  if (!waitAnsweringSent(shared_->numbered.get(), deadline_)) return 0;
  return shared_->instance;
}

void ConversationThread::finish(bool go) noexcept {
  if (!started_ || decided_) return;
  decided_ = true;
  shared_->go = go;
  ::SetEvent(shared_->decided.get());
  if (!waitForThread()) shared_->call.answered();
}

bool ConversationThread::waitForThread() noexcept {
  HWND watched = nullptr;
  owners::UniqueKernelHandle process;  // the watched window's, when it could be opened
  for (;;) {
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline_) return false;
    // Until its connect is answered, other calls' threads held in their
    // requests are woken often, so that they answer its initiate.
    const bool woken = !shared_->call.partner() && wakeThreadsInRequests();
    const HANDLE objects[] = {shared_->done.get(), process.get()};
    const DWORD woke = waitAnsweringSent(
        objects, process ? 2 : 1,
        std::min<ULONGLONG>(deadline_, now + (woken ? kWakeOthersMs : kPartnerCheckMs)));
    if (woke == 0) return true;
    const HWND partner = shared_->call.partner();
    if (!partner || !shared_->call.inRequest()) continue;
    if (partner != watched) {
      watched = partner;
      DWORD processId = 0;
      ::GetWindowThreadProcessId(partner, &processId);
      process.reset(processId ? ::OpenProcess(SYNCHRONIZE, FALSE, processId) : nullptr);
    }
    if (!partnerGone(partner, process.get())) continue;
    // The terminate the partner can no longer send: DDEML's wait for the
    // answer ends with it, and the thread hangs up and is free again.
    ::PostMessageA(shared_->call.client(), WM_DDE_TERMINATE, WPARAM(partner), 0);
    return false;
  }
}

}  // namespace hollin
