// SendDDE: one text request to another program through DDEML. Every step
// that fails ends the attempt quietly; the owners give back what was made,
// newest first (the item, the conversation, the topic, the service), and
// the instance is ended last.
#include "hollin.h"

namespace hollin {

namespace {

void request(DWORD id, const char* service, const char* topic, const char* item) noexcept {
  const DdeString serviceName(id, service);
  if (!serviceName) return;
  const DdeString topicName(id, topic);
  if (!topicName) return;
  const DdeConversation conversation(id, serviceName.get(), topicName.get());
  if (!conversation) return;
  const DdeString itemName(id, item);
  if (!itemName) return;
  // No data goes out; whatever comes back, or the time-out, is not used.
  const DdeData answer(DdeClientTransaction(nullptr, 0, conversation.get(), itemName.get(), CF_TEXT,
                                            XTYP_REQUEST, kRequestTimeoutMs, nullptr));
}

}  // namespace

void SendDDE(DdeInstance& instance, const char* service, const char* topic,
             const char* item) noexcept {
  // Re-initialising a live instance keeps its number; from a number of 0
  // (DDEML refused InitDDE) this starts a new instance. Wine 8 refuses to
  // re-initialise a live instance (DMLERR_INVALIDPARAMETER) although it
  // stays usable, so only a failure to start one ends the attempt.
  const UINT status = DdeInitializeA(instance.inPlace(), nullptr, kDdeCommandFlags, 0);
  if (status == DMLERR_NO_ERROR || instance.get() != 0)
    request(instance.get(), service, topic, item);
  // Ended here even when re-initialising failed: the instance InitDDE
  // started would otherwise outlive the call.
  instance.reset();
}

}  // namespace hollin
