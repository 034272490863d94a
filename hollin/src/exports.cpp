// hollin's exported procedure. It only hands the call block inward; the
// Windows API convention makes it remove its two arguments itself.
#include "hollin.h"

extern "C" HostBool __stdcall DDEExecute(ProcCallBlock* block, const HostServices* host) {
  return hollin::ddeExecute(block, host);
}
