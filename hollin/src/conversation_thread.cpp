// The conversation thread of one call, and the wait of the call for it.
#include "conversation_thread.h"

#include <algorithm>
#include <new>
#include <utility>

namespace hollin {

namespace {

constexpr ULONGLONG kForever = ~ULONGLONG{0};

// Waits until `object` is signalled or the GetTickCount64 reading `deadline`
// passes (kForever: no deadline). Meanwhile it answers the messages other
// threads and programs send to this thread's windows, DDEML's connect
// broadcast among them (a call that did not would hold up its own thread's
// DdeConnect on the host's windows); posted messages, input and timers stay
// queued for the thread's own loop. True when the object was signalled.
bool waitAnsweringSent(HANDLE object, ULONGLONG deadline) noexcept {
  for (;;) {
    DWORD timeout = INFINITE;
    if (deadline != kForever) {
      const ULONGLONG now = ::GetTickCount64();
      if (now >= deadline) return false;
      timeout = DWORD(std::min<ULONGLONG>(deadline - now, INFINITE - 1));
    }
    const DWORD got = ::MsgWaitForMultipleObjects(1, &object, FALSE, timeout, QS_SENDMESSAGE);
    if (got == WAIT_OBJECT_0) return true;
    if (got != WAIT_OBJECT_0 + 1) return false;  // the deadline, or a wait that failed
    // Peeking runs the sent messages; PM_QS_SENDMESSAGE leaves the rest.
    MSG msg;
    ::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

void letGo(SharedRequest* shared) noexcept {
  if (shared && --shared->shares == 0) delete shared;
}

DWORD WINAPI converse(void* parameter) {
  auto* shared = static_cast<SharedRequest*>(parameter);
  const HMODULE module = shared->module;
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
  letGo(shared);
  // The call may have returned and the host unloaded the DLL already: only
  // this reference keeps the code running, and this call does not return.
  ::FreeLibraryAndExitThread(module, 0);
  return 0;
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

ConversationThread::ConversationThread(extension::ParamText exeName, extension::ParamText topicStr,
                                       extension::ParamText cmdStr) noexcept
    : deadline_(::GetTickCount64() + kCallDeadlineMs) {
  shared_ =
      new (std::nothrow) SharedRequest(std::move(exeName), std::move(topicStr), std::move(cmdStr));
  if (!shared_) return;
  shared_->numbered.reset(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
  shared_->decided.reset(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
}

ConversationThread::~ConversationThread() {
  if (thread_ && !decided_) {
    shared_->call.answered();
    ::SetEvent(shared_->decided.get());  // go stays false
  }
  letGo(shared_);
}

DWORD ConversationThread::start() noexcept {
  if (!shared_ || !shared_->numbered || !shared_->decided) return 0;
  HMODULE module = nullptr;
  if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCSTR>(&converse), &module))
    return 0;
  shared_->module = module;
  ++shared_->shares;  // the thread's
  thread_.reset(::CreateThread(nullptr, 0, converse, shared_, 0, nullptr));
  if (!thread_) {
    --shared_->shares;
    ::FreeLibrary(module);
    return 0;
  }
  if (!waitAnsweringSent(shared_->numbered.get(), deadline_)) return 0;
  return shared_->instance;
}

void ConversationThread::finish(bool go) noexcept {
  if (!thread_ || decided_) return;
  decided_ = true;
  shared_->go = go;
  ::SetEvent(shared_->decided.get());
  if (!waitAnsweringSent(thread_.get(), deadline_)) shared_->call.answered();
}

}  // namespace hollin
