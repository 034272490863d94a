// The exported procedures: each hands its call block inward and stops every
// exception at the boundary (the host cannot take one). The procedure removes
// its two arguments from the stack (__stdcall); sablewick.def exports the
// names undecorated.
#include "procedures.h"

namespace {
template <class Procedure>
HostBool guarded(Procedure procedure, ProcCallBlock* block, const HostServices* host) noexcept {
  try {
    return procedure(block, host);
  } catch (...) {
    return 1;  // failures travel as text; an empty result is all that is left
  }
}
}  // namespace

#define SABLEWICK_EXPORT(name)                                                         \
  extern "C" HostBool __stdcall name(ProcCallBlock* block, const HostServices* host) { \
    return guarded(sablewick::run##name, block, host);                                 \
  }

SABLEWICK_EXPORT(Execute)
SABLEWICK_EXPORT(ReturnText)
SABLEWICK_EXPORT(InsertBlob)
SABLEWICK_EXPORT(Connect)
SABLEWICK_EXPORT(Disconnect)
SABLEWICK_EXPORT(DisconnectAll)
SABLEWICK_EXPORT(DSExists)
SABLEWICK_EXPORT(ConnectionCleaner)
SABLEWICK_EXPORT(ViewConnections)
