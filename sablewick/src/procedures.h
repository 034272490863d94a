// The library's procedures, called by the exports once the call block has
// been handed in. Each follows the host's procedure convention and returns
// the host Boolean; none throws.
#pragma once

#include "extension/routines.h"

namespace sablewick {

HostBool runExecute(ProcCallBlock* block, const HostServices* host);
HostBool runReturnText(ProcCallBlock* block, const HostServices* host);
HostBool runInsertBlob(ProcCallBlock* block, const HostServices* host);
HostBool runConnect(ProcCallBlock* block, const HostServices* host);
HostBool runDisconnect(ProcCallBlock* block, const HostServices* host);
HostBool runDisconnectAll(ProcCallBlock* block, const HostServices* host);
HostBool runDSExists(ProcCallBlock* block, const HostServices* host);
HostBool runConnectionCleaner(ProcCallBlock* block, const HostServices* host);
HostBool runViewConnections(ProcCallBlock* block, const HostServices* host);

}  // namespace sablewick
