// SendDDE: one text request to another program through DDEML. Every step
// that fails ends the attempt quietly; the owners give back what was made,
// newest first (the item, the conversation, the topic, the service), and
// the instance is ended last.
#include "dde_threads.h"
#include "hollin.h"

namespace hollin {

namespace {

void request(DWORD id, const char* service, const char* topic, const char* item,
             CallWaiting& call) noexcept {
  const DdeString serviceName = makeDdeString(id, service);
  if (!serviceName) return;
  const DdeString topicName = makeDdeString(id, topic);
  if (!topicName || !call.stillWaiting()) return;
  const DdeConversation conversation(
      ::DdeConnect(id, serviceName.get().hsz, topicName.get().hsz, nullptr));
  if (!conversation) return;
  // The call watches the other program's window while the request waits:
  // Wine's DDEML waits out the whole time-out for a partner that is gone.
  CONVINFO info{};
  info.cb = sizeof info;
  if (::DdeQueryConvInfo(conversation.get(), QID_SYNC, &info))
    call.connected(info.hwndPartner, info.hwnd);
  const DdeString itemName = makeDdeString(id, item);
  if (!itemName || !call.claimRequest()) return;
  // No data goes out; whatever comes back, or the time-out, is not used.
  DdeData answer;
  {
    const InRequest listed;
    answer.reset(::DdeClientTransaction(nullptr, 0, conversation.get(), itemName.get().hsz, CF_TEXT,
                                        XTYP_REQUEST, kRequestTimeoutMs, nullptr));
  }
  call.requestEnded();
}

}  // namespace

void SendDDE(DdeInstance& instance, const char* service, const char* topic, const char* item,
             CallWaiting& call) noexcept {
  // Re-initialising a live instance keeps its number; from a number of 0
  // (DDEML refused InitDDE) this starts a new instance. Wine 8 refuses to
  // re-initialise a live instance (DMLERR_INVALIDPARAMETER) although it
  // stays usable, so only a failure to start one ends the attempt.
  DWORD id = instance.get();
  const UINT status = ::DdeInitializeA(&id, nullptr, kDdeCommandFlags, 0);
  if (id != instance.get()) instance.reset(id);
  if (status == DMLERR_NO_ERROR || instance) request(instance.get(), service, topic, item, call);
  // Ended here even when re-initialising failed: the instance InitDDE
  // started would otherwise outlive the call.
  instance.reset();
}

}  // namespace hollin
