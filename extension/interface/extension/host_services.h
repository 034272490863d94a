// The table of host functions that comes with every procedure call. Slots
// are 32-bit function pointers in a fixed order, all with the Windows API
// calling convention. Slots marked "never called" exist only to keep the
// order; the libraries must not call them.
//
// Callers read no answer of newList (the contract gives it none) and rely on
// none of countTableItems, getTableItemName, getTableValue, getListSize,
// getListItem, addListItem and coerceValue: a host may leave anything in
// EAX. A failure shows only in what the service hands back: a value with no
// type or with contents 0 (extension::handedBack), a count of 0, an empty
// name, a list whose size did not grow.
#pragma once

#include <cstddef>

#include "extension/call_block.h"

#define HOSTAPI __stdcall

using NeverCalledSlot = void(HOSTAPI*)();

struct HostServices {
  ValueHandle(HOSTAPI* newHandle)(std::uint32_t size);                     // 0: 0 = no memory
  ValueHandle(HOSTAPI* setHandleSize)(ValueHandle h, std::uint32_t size);  // 1: 0 = failed
  char*(HOSTAPI* lockHandle)(ValueHandle h);                               // 2
  void(HOSTAPI* unlockHandle)(ValueHandle h);                              // 3
  void(HOSTAPI* disposeHandle)(ValueHandle h);                             // 4
  std::uint32_t(HOSTAPI* getHandleSize)(ValueHandle h);                    // 5
  RootRef(HOSTAPI* getCurrentRoot)();                                      // 6: 0 = none
  NeverCalledSlot slot7, slot8, slot9, slot10, slot11, slot12, slot13;     // 7-13
  HostBool(HOSTAPI* countTableItems)(RootRef root, const HostString* path,
                                     std::uint32_t* count);  // 14
  HostBool(HOSTAPI* getTableItemName)(RootRef root, const HostString* path, std::uint32_t index,
                                      HostString* name);  // 15: index from 1
  HostBool(HOSTAPI* getTableValue)(RootRef root, const HostString* path,
                                   HostValue* value);  // 16: a copy
  HostBool(HOSTAPI* setTableValue)(RootRef root, const HostString* path,
                                   const HostValue* value);     // 17: true = stored
  NeverCalledSlot slot18, slot19;                               // 18-19
  void(HOSTAPI* disposeValue)(RootRef root, HostValue* value);  // 20
  void(HOSTAPI* getErrorString)(char* buffer256);               // 21
  HostBool(HOSTAPI* evaluateScript)(const char* text, std::uint32_t length,
                                    HostValue* result);  // 22: true = ran
  NeverCalledSlot slot23;                                // 23
  HostBool(HOSTAPI* newList)(RootRef root, HostValue* list,
                             std::uint32_t isRecord);  // 24: no answer to read
  HostBool(HOSTAPI* getListSize)(RootRef root, const HostValue* list,
                                 std::uint32_t* count);  // 25
  NeverCalledSlot slot26, slot27;                        // 26-27
  HostBool(HOSTAPI* getListItem)(RootRef root, const HostValue* list, std::uint32_t index,
                                 void* reserved, HostValue* item);  // 28: index from 1
  HostBool(HOSTAPI* addListItem)(RootRef root, HostValue* list, const HostString* name,
                                 const HostValue* item);          // 29: stores a copy
  NeverCalledSlot slot30;                                         // 30
  HostBool(HOSTAPI* coerceValue)(HostValue* value, TypeCode to);  // 31: in place
};

#define EXTENSION_SLOT(field, n) static_assert(offsetof(HostServices, field) == 4 * (n))
EXTENSION_SLOT(newHandle, 0);
EXTENSION_SLOT(setHandleSize, 1);
EXTENSION_SLOT(lockHandle, 2);
EXTENSION_SLOT(unlockHandle, 3);
EXTENSION_SLOT(disposeHandle, 4);
EXTENSION_SLOT(getHandleSize, 5);
EXTENSION_SLOT(getCurrentRoot, 6);
EXTENSION_SLOT(slot7, 7);
EXTENSION_SLOT(slot13, 13);
EXTENSION_SLOT(countTableItems, 14);
EXTENSION_SLOT(getTableItemName, 15);
EXTENSION_SLOT(getTableValue, 16);
EXTENSION_SLOT(setTableValue, 17);
EXTENSION_SLOT(slot18, 18);
EXTENSION_SLOT(slot19, 19);
EXTENSION_SLOT(disposeValue, 20);
EXTENSION_SLOT(getErrorString, 21);
EXTENSION_SLOT(evaluateScript, 22);
EXTENSION_SLOT(slot23, 23);
EXTENSION_SLOT(newList, 24);
EXTENSION_SLOT(getListSize, 25);
EXTENSION_SLOT(slot26, 26);
EXTENSION_SLOT(slot27, 27);
EXTENSION_SLOT(getListItem, 28);
EXTENSION_SLOT(addListItem, 29);
EXTENSION_SLOT(slot30, 30);
EXTENSION_SLOT(coerceValue, 31);
#undef EXTENSION_SLOT
static_assert(sizeof(HostServices) == 32 * 4);

// The signature of every procedure. Whether the caller (quillet) or the
// procedure (sablewick, hollin) removes the two arguments differs by library;
// the host restores its own stack either way, so it calls through this type.
using ProcedureCdecl = std::uint32_t(__cdecl*)(ProcCallBlock*, const HostServices*);
