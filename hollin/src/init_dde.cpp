// InitDDE: starts the DDEML instance of one call and records its number in
// the host database, where host scripts can find it.
#include "extension/routines.h"
#include "hollin.h"

namespace hollin {

bool InitDDE(const HostServices* host, DdeInstance& instance) noexcept {
  instance.reset();
  const RootRef root = host->getCurrentRoot();
  if (root == 0) return false;

  // A failed initialisation leaves the number 0, which is stored all the
  // same; SendDDE then finds nothing to talk through.
  DdeInitializeA(instance.inPlace(), nullptr, kDdeCommandFlags, 0);

  const HostString path = extension::makeHostString(kInstanceCell);
  const HostValue number{kTypeLong, instance.get()};
  return host->setTableValue(root, &path, &number) != 0;
}

}  // namespace hollin
