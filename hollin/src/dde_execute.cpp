// DDEExecute's body: copy the three parameters, start and record the DDE
// instance, make the request, and hand back "L".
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
  // Declared in this order so that they are freed cmdStr, topicStr, exeName
  // on every return. A length too large to add the slack to fails as no
  // memory would.
  const ParamText exeName(block, 0, kCopySlack);
  if (!exeName.ok()) return reportFailure(block, "Error allocating exeName buffer");
  const ParamText topicStr(block, 1, kCopySlack);
  if (!topicStr.ok()) return reportFailure(block, "Error allocating topicStr buffer");
  const ParamText cmdStr(block, 2, kCopySlack);
  if (!cmdStr.ok()) return reportFailure(block, "Error allocating cmdStr buffer");

  // Owns the instance on every path, the failed InitDDE included.
  DdeInstance instance;
  if (!InitDDE(host, instance)) return reportFailure(block, "Error calling InitDDE");
  SendDDE(instance, exeName.c_str(), topicStr.c_str(), cmdStr.c_str());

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
