// The host's services, one function per slot of the service table
// (service_table.cpp puts them in slot order). Each takes the books' lock,
// and none throws: out of memory, each answers as the host contract allows
// (handle_services.cpp, list_services.cpp, table_services.cpp).
#pragma once

#include "extension/call_block.h"
#include "extension/host_services.h"

namespace vessory::services {

// handle_services.cpp
ValueHandle HOSTAPI newHandle(std::uint32_t size) noexcept;
ValueHandle HOSTAPI setHandleSize(ValueHandle h, std::uint32_t size) noexcept;
char* HOSTAPI lockHandle(ValueHandle h) noexcept;
void HOSTAPI unlockHandle(ValueHandle h) noexcept;
void HOSTAPI disposeHandle(ValueHandle h) noexcept;
std::uint32_t HOSTAPI getHandleSize(ValueHandle h) noexcept;

// table_services.cpp
RootRef HOSTAPI getCurrentRoot() noexcept;
HostBool HOSTAPI countTableItems(RootRef root, const HostString* path,
                                 std::uint32_t* count) noexcept;
HostBool HOSTAPI getTableItemName(RootRef root, const HostString* path, std::uint32_t index,
                                  HostString* name) noexcept;
HostBool HOSTAPI getTableValue(RootRef root, const HostString* path, HostValue* value) noexcept;
HostBool HOSTAPI setTableValue(RootRef root, const HostString* path,
                               const HostValue* value) noexcept;
void HOSTAPI disposeValue(RootRef root, HostValue* value) noexcept;

// script_services.cpp
void HOSTAPI getErrorString(char* buffer256) noexcept;
HostBool HOSTAPI evaluateScript(const char* text, std::uint32_t length, HostValue* result) noexcept;

// list_services.cpp
HostBool HOSTAPI newList(RootRef root, HostValue* list, std::uint32_t isRecord) noexcept;
HostBool HOSTAPI getListSize(RootRef root, const HostValue* list, std::uint32_t* count) noexcept;
HostBool HOSTAPI getListItem(RootRef root, const HostValue* list, std::uint32_t index, void*,
                             HostValue* item) noexcept;
HostBool HOSTAPI addListItem(RootRef root, HostValue* list, const HostString* name,
                             const HostValue* item) noexcept;
HostBool HOSTAPI coerceValue(HostValue* value, TypeCode to) noexcept;

}  // namespace vessory::services
