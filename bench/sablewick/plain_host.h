// A host whose services cost a plain call: no lock, no guard bytes, no
// books, no checks. Handles are heap records, lists vectors of values. It
// answers like the stand-in host where sablewick looks (lists store copies,
// a resize keeps the handle, every script statement succeeds, each data
// source's ".maxConnections" is 4), so a figure measured on it shows the
// library's own cost over the platform's. One thread at a time; it trusts
// its callers: item copies from getListItem share their bytes with the
// item and must not be written to.
#pragma once

#include "extension/host_services.h"

namespace bench {

const HostServices* plainServices();

// Frees what the value owns (a list with its items).
void plainDispose(HostValue value);

// A plain-host list holding one "data" value: the tag, then the bytes.
HostValue plainDataList(const char* tag4, const void* bytes, std::uint32_t length);

// Handles alive now (made and not yet disposed).
long plainLiveHandles();

}  // namespace bench
