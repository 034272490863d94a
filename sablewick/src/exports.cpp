// The exported procedures: each hands its call block inward under the
// export policy of extension/export_policy.h. The procedure removes its two
// arguments from the stack (__stdcall); sablewick.def exports the names
// undecorated.
//
// What each procedure answers when something escapes its body. By then the
// body's owners have given back its pool entry, statement and handles. A
// body that cannot throw gets no handler (the policy checks noexcept when it
// compiles); the bodies' own failures are "{error}" texts in the result, or
// false with errorText when the host has no database root or cannot give or
// take the result whole.
//
//   procedure          body may throw     answer when something escapes
//   Execute            yes (C++ heap)     false, "Error allocating working memory" for
//   ReturnText         yes (C++ heap)     std::bad_alloc; false, "Unexpected internal
//   InsertBlob         yes (C++ heap)     error" for any other exception (a fault of
//   ConnectionCleaner  yes (C++ heap)     the library)
//   Connect            no
//   Disconnect         no
//   DisconnectAll      no
//   DSExists           no
//   ViewConnections    no
#include "extension/export_policy.h"
#include "procedures.h"

#define SABLEWICK_EXPORT(name)                                                         \
  extern "C" HostBool __stdcall name(ProcCallBlock* block, const HostServices* host) { \
    return extension::answerProcedure<sablewick::run##name>(block, host);              \
  }

SABLEWICK_EXPORT(Execute)
SABLEWICK_EXPORT(ReturnText)
SABLEWICK_EXPORT(InsertBlob)
SABLEWICK_EXPORT(ConnectionCleaner)
SABLEWICK_EXPORT(Connect)
SABLEWICK_EXPORT(Disconnect)
SABLEWICK_EXPORT(DisconnectAll)
SABLEWICK_EXPORT(DSExists)
SABLEWICK_EXPORT(ViewConnections)
