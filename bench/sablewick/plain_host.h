// A host whose services cost a plain call: no lock, no guard bytes, no
// books, no checks. It answers like the stand-in host where sablewick looks
// (lists store copies, a resize keeps the handle, every script statement
// succeeds, each data source's ".maxConnections" is 4), so a figure measured
// on it shows the library's own cost over the platform's. One thread at a
// time, and it trusts its callers where the stand-in checks: copies share
// long bytes until a lock or a resize, so a copy taken while its source is
// locked sees what the lock writes, and item copies from getListItem are
// never given bytes of their own (they must not be written to).
#pragma once

#include "extension/host_services.h"

namespace bench {

const HostServices* plainServices();

// Frees what the value owns (a list with its items).
void plainDispose(HostValue value);

// A plain-host list holding one "data" value: the tag, then the bytes.
HostValue plainDataList(const char* tag4, const void* bytes, std::uint32_t length);

}  // namespace bench
