// Replaces one imported function of a loaded module by rewriting its entry
// in the module's import address table, and puts it back when it goes. The
// tests see exactly what the library hands to the shell this way.
#pragma once

#include <windows.h>

#include <cstring>

namespace tolvane::testing {

// Finds a function by name in a module's import table, saves the address in its slot and writes
// the replacement there until destruction. Only calls made through this module's table are
// diverted. The module must stay loaded while the hook lives, and hooks on one slot must go in
// reverse order, or an older replacement is written back. If nothing matches, installed() is false
// and the destructor writes nothing.
class ImportHook {
 public:
  ImportHook(HMODULE module, const char* dllName, const char* function,
             void* replacement) noexcept {
    auto* base = reinterpret_cast<BYTE*>(module);
    if (!base) return;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!imports.VirtualAddress) return;
    for (auto* entry =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         entry->Name; ++entry) {
      if (::lstrcmpiA(reinterpret_cast<const char*>(base + entry->Name), dllName) != 0) continue;
      const auto* names =
          reinterpret_cast<const IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
      auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
      // The two arrays run in parallel: the first keeps the names, while the loader has put the
      // resolved addresses in the second, so both must advance together.
      for (; names->u1.AddressOfData; ++names, ++slots) {
        // An import by ordinal has no name record, and its value is not an offset to follow.
        if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
        const auto* byName =
            reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
        if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
        slot_ = reinterpret_cast<void**>(&slots->u1.Function);
        original_ = *slot_;
        write(replacement);
        return;
      }
    }
  }
  ~ImportHook() {
    if (slot_) write(original_);
  }
  ImportHook(const ImportHook&) = delete;
  ImportHook& operator=(const ImportHook&) = delete;

  bool installed() const noexcept { return slot_ != nullptr; }
  void* original() const noexcept { return original_; }

 private:
  // The table's page may be read-only, so it is made writable for the store and then given its
  // former protection.
  void write(void* value) noexcept {
    DWORD old = 0;
    ::VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &old);
    *slot_ = value;
    ::VirtualProtect(slot_, sizeof *slot_, old, &old);
  }

  void** slot_ = nullptr;
  void* original_ = nullptr;
};

}  // namespace tolvane::testing
