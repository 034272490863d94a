// DDEExecute's body: copy the three parameters, start and record the DDE
// instance, make the request on the conversation's thread, and hand back
// "L".
#include <utility>

#include "conversation_thread.h"
#include "extension/routines.h"
#include "hollin.h"

namespace hollin {

namespace {
// Each copy is the parameter's bytes and 4 zero bytes, in the C heap.
constexpr std::size_t kCopySlack = 4;
}  // namespace

HostBool ddeExecute(ProcCallBlock* block, const HostServices* host) noexcept {
  using extension::ParamText;
  using extension::reportFailure;
  // The copies pass to the conversation, which frees them cmdStr, topicStr,
  // exeName once both it and this call are done with them. A length too
  // large to add the slack to fails as no memory would.
  ParamText exeName(block, 0, kCopySlack);
  if (!exeName.ok()) return reportFailure(block, "Error allocating exeName buffer");
  ParamText topicStr(block, 1, kCopySlack);
  if (!topicStr.ok()) return reportFailure(block, "Error allocating topicStr buffer");
  ParamText cmdStr(block, 2, kCopySlack);
  if (!cmdStr.ok()) return reportFailure(block, "Error allocating cmdStr buffer");

  // Its thread owns the instance on every path, the failed InitDDE included;
  // the request goes out only once the number is stored. Waiting for it
  // ends at the call's deadline at the latest.
  ConversationThread conversation(std::move(exeName), std::move(topicStr), std::move(cmdStr));
  const bool stored = InitDDE(host, conversation);
  conversation.finish(stored);
  if (!stored) return reportFailure(block, "Error calling InitDDE");

  extension::UniqueHandle result = extension::UniqueHandle::make(host, 1);
  if (!result) return reportFailure(block, extension::kReturnBufferFailure);
  {
    const extension::HandleLock lock(host, result.get());
    // A handle the host cannot lock would go back holding a zero byte.
    if (!lock.bytes()) return reportFailure(block, extension::kReturnBufferFailure);
    lock.bytes()[0] = 'L';
  }
  block->resultValue = result.handOver();
  block->resultLength = 1;
  return 1;
}

}  // namespace hollin
