// The library's procedures, called by the exports once the call block has
// been handed in. Each follows the host's procedure convention and returns
// the host Boolean. Those not marked noexcept build their results in the C
// runtime's heap too and may throw std::bad_alloc; their owners give back
// every handle and pool entry as the exception passes.
#pragma once

#include "extension/routines.h"

namespace sablewick {

HostBool runExecute(ProcCallBlock* block, const HostServices* host);
HostBool runReturnText(ProcCallBlock* block, const HostServices* host);
HostBool runInsertBlob(ProcCallBlock* block, const HostServices* host);
HostBool runConnect(ProcCallBlock* block, const HostServices* host) noexcept;
HostBool runDisconnect(ProcCallBlock* block, const HostServices* host) noexcept;
HostBool runDisconnectAll(ProcCallBlock* block, const HostServices* host) noexcept;
HostBool runDSExists(ProcCallBlock* block, const HostServices* host) noexcept;
HostBool runConnectionCleaner(ProcCallBlock* block, const HostServices* host);
HostBool runViewConnections(ProcCallBlock* block, const HostServices* host) noexcept;

}  // namespace sablewick
