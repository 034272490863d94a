// The conversation of one call on a kept thread, and the wait of the call
// for it.
#include "conversation_thread.h"

// dde.h builds on the types of windows.h.
#include <dde.h>

#include <new>
#include <utility>

#include "dde_threads.h"

namespace hollin {

namespace {

using extension::WaitEnd;
using extension::WaitTerms;

// Every wait of a call and of its thread answers the messages sent to the
// thread's windows, DDEML's connect broadcast among them (a call that did
// not would hold up its own thread's DdeConnect on the host's windows).
// Unsliced: the first wait is for the deadline itself.
WaitEnd waitAnsweringSent(HANDLE object, ULONGLONG deadline) noexcept {
  WaitTerms terms{INFINITE, nullptr, extension::blockAnsweringSent};
  return extension::waitForObject(object, deadline, terms, [] { return true; });
}

// The other program of the conversation is gone when its window is, or its
// process has ended (its windows may outlive it for a moment).
bool partnerGone(HWND partner, HANDLE process) noexcept {
  return !::IsWindow(partner) || (process && ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0);
}

// Until its connect is answered, other calls' threads held in their
// requests are woken often, so that they answer its initiate.
DWORD nextSliceMs(const CallWaiting& call) noexcept {
  return !call.partner() && wakeThreadsInRequests() ? kWakeOthersMs : kPartnerCheckMs;
}

}  // namespace

Conversation::Conversation(RequestCopies&& parameters) noexcept
    : copies(std::move(parameters)),
      numbered(::CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      decided(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

void Conversation::run() noexcept {
  {
    // InitDDE's start of the instance: a refusal leaves the number 0.
    DWORD id = 0;
    ::DdeInitializeA(&id, nullptr, kDdeCommandFlags, 0);
    DdeInstance started(id);
    instance = id;
    ::SetEvent(numbered.get());
    // DDEML's window of this thread answers broadcasts while it waits.
    waitAnsweringSent(decided.get(), extension::kNoDeadline);
    if (go)
      SendDDE(started, copies->exeName.c_str(), copies->topicStr.c_str(), copies->cmdStr.c_str(),
              call);
  }
  destroyThreadWindows();
  copies.reset();
}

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
    : conversation_(new (std::nothrow) Conversation(
          RequestCopies{std::move(exeName), std::move(topicStr), std::move(cmdStr)})),
      worker_(conversation_),
      deadline_(::GetTickCount64() + kCallDeadlineMs) {}

ConversationThread::~ConversationThread() {
  if (started_ && !decided_) {
    conversation_->call.answered();
    ::SetEvent(conversation_->decided.get());  // go stays false
  }
}

DWORD ConversationThread::start() noexcept {
  if (!conversation_ || !conversation_->numbered || !conversation_->decided) return 0;
  if (!worker_.start(ddeThreads)) return 0;
  started_ = true;
  if (waitAnsweringSent(conversation_->numbered.get(), deadline_) != WaitEnd::signalled) return 0;
  return conversation_->instance;
}

void ConversationThread::finish(bool go) noexcept {
  if (!started_ || decided_) return;
  decided_ = true;
  conversation_->go = go;
  ::SetEvent(conversation_->decided.get());
  if (!waitForThread()) conversation_->call.answered();
}

bool ConversationThread::waitForThread() noexcept {
  CallWaiting& call = conversation_->call;
  HWND watched = nullptr;
  owners::UniqueKernelHandle process;  // the watched window's, when it could be opened
  WaitTerms terms{nextSliceMs(call), nullptr, extension::blockAnsweringSent};
  // Between slices: only while the request is out does the partner's
  // window going away mean that the call waits in vain (it goes as the
  // conversation ends, too).
  auto partnerStays = [&] {
    const HWND partner = call.partner();
    const bool requesting = partner && call.inRequest();
    if (requesting && partner != watched) {
      watched = partner;
      DWORD processId = 0;
      ::GetWindowThreadProcessId(partner, &processId);
      process.reset(processId ? ::OpenProcess(SYNCHRONIZE, FALSE, processId) : nullptr);
    }
    terms.also = requesting ? process.get() : nullptr;
    if (requesting && partnerGone(partner, process.get())) return false;
    terms.sliceMs = nextSliceMs(call);
    return true;
  };
  for (;;) {
    switch (worker_.waitFor(deadline_, terms, partnerStays)) {
      case WaitEnd::signalled:
        return true;
      case WaitEnd::also:  // the partner's process ended
        if (!call.inRequest()) {
          terms.also = nullptr;
          continue;
        }
        [[fallthrough]];
      case WaitEnd::stopped:
        // The terminate the partner can no longer send: DDEML's wait for
        // the answer ends with it, and the thread hangs up and is free again.
        ::PostMessageA(call.client(), WM_DDE_TERMINATE, WPARAM(watched), 0);
        return false;
      default:
        return false;
    }
  }
}

}  // namespace hollin
