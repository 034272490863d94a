// Replacing a module's imports by walking its import directory.
#include "vessory/imports.h"

#include <cstring>

namespace vessory {

namespace {

template <class T>
T* at(HMODULE module, DWORD rva) {
  return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(module) + rva);
}

// The import slot of dll!function in module, or nullptr.
void** findSlot(HMODULE module, const char* dll, const char* function) {
  if (!module) return nullptr;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
  const auto* nt = at<const IMAGE_NT_HEADERS>(module, dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!dir.VirtualAddress) return nullptr;
  for (auto* d = at<IMAGE_IMPORT_DESCRIPTOR>(module, dir.VirtualAddress); d->Name; ++d) {
    if (_stricmp(at<const char>(module, d->Name), dll) != 0) continue;
    // Names come from the lookup table; a module bound without one keeps
    // them only in the address table, which the loader has overwritten.
    const DWORD names = d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk;
    auto* lookup = at<IMAGE_THUNK_DATA>(module, names);
    auto* slots = at<IMAGE_THUNK_DATA>(module, d->FirstThunk);
    for (; lookup->u1.AddressOfData; ++lookup, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(lookup->u1.Ordinal)) continue;
      const auto* byName = at<const IMAGE_IMPORT_BY_NAME>(module, lookup->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0)
        return reinterpret_cast<void**>(&slots->u1.Function);
    }
  }
  return nullptr;
}

}  // namespace

void* replaceImport(HMODULE module, const char* dll, const char* function, void* replacement) {
  void** slot = findSlot(module, dll, function);
  if (!slot) return nullptr;
  DWORD was = 0;
  if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &was)) return nullptr;
  void* previous = *slot;
  *slot = replacement;
  VirtualProtect(slot, sizeof *slot, was, &was);
  return previous;
}

}  // namespace vessory
