// The host's services, one function per slot of the service table
// (service_table.cpp puts them in slot order). Each takes the books' lock.
#pragma once

#include "extension/call_block.h"
#include "extension/host_services.h"

namespace vessory::services {

// handle_services.cpp
ValueHandle HOSTAPI newHandle(std::uint32_t size);
ValueHandle HOSTAPI setHandleSize(ValueHandle h, std::uint32_t size);
char* HOSTAPI lockHandle(ValueHandle h);
void HOSTAPI unlockHandle(ValueHandle h);
void HOSTAPI disposeHandle(ValueHandle h);
std::uint32_t HOSTAPI getHandleSize(ValueHandle h);

// table_services.cpp
RootRef HOSTAPI getCurrentRoot();
HostBool HOSTAPI countTableItems(RootRef root, const HostString* path, std::uint32_t* count);
HostBool HOSTAPI getTableItemName(RootRef root, const HostString* path, std::uint32_t index,
                                  HostString* name);
HostBool HOSTAPI getTableValue(RootRef root, const HostString* path, HostValue* value);
HostBool HOSTAPI setTableValue(RootRef root, const HostString* path, const HostValue* value);
void HOSTAPI disposeValue(RootRef root, HostValue* value);

// script_services.cpp
void HOSTAPI getErrorString(char* buffer256);
HostBool HOSTAPI evaluateScript(const char* text, std::uint32_t length, HostValue* result);

// list_services.cpp
HostBool HOSTAPI newList(RootRef root, HostValue* list, std::uint32_t isRecord);
HostBool HOSTAPI getListSize(RootRef root, const HostValue* list, std::uint32_t* count);
HostBool HOSTAPI getListItem(RootRef root, const HostValue* list, std::uint32_t index, void*,
                             HostValue* item);
HostBool HOSTAPI addListItem(RootRef root, HostValue* list, const HostString* name,
                             const HostValue* item);
HostBool HOSTAPI coerceValue(HostValue* value, TypeCode to);

}  // namespace vessory::services
