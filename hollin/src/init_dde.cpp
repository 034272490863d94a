// InitDDE: starts the DDEML instance of one call (on the call's conversation
// thread, to which DDEML binds it) and records its number in the host
// database, where host scripts can find it.
#include "conversation_thread.h"
#include "extension/routines.h"
#include "hollin.h"

namespace hollin {

bool InitDDE(const HostServices* host, ConversationThread& conversation) noexcept {
  const RootRef root = host->getCurrentRoot();
  if (root == 0) return false;

  // A failed initialisation leaves the number 0, which is stored all the
  // same; SendDDE then finds nothing to talk through.
  const DWORD instance = conversation.start();

  const HostString path = extension::makeHostString(kInstanceCell);
  const HostValue number{kTypeLong, instance};
  return host->setTableValue(root, &path, &number) != 0;
}

}  // namespace hollin
