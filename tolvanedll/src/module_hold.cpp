// The library's reference on itself, and its release once no caller is
// inside the library's code.
#include "module_hold.h"

#include <windows.h>

#include <atomic>

namespace tolvane {
namespace {

std::atomic<long> callsInside{0};
std::atomic<HMODULE> held{nullptr};

// What is left of the last call after its count dropped: its return into
// the caller, a few instructions.
constexpr DWORD kLastCallOutMs = 50;

DWORD WINAPI letGo(void* module) {
  // The thread that destroyed the last window started this one from inside
  // the window procedure, and is on its way out.
  while (callsInside.load() != 0) ::Sleep(1);
  ::Sleep(kLastCallOutMs);
  // Frees the library and ends this thread without returning into it.
  ::FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
  return 0;
}

}  // namespace

bool holdModule() noexcept {
  if (held.load()) return true;
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&holdModule), &module)) {
    return false;
  }
  HMODULE none = nullptr;
  if (!held.compare_exchange_strong(none, module)) ::FreeLibrary(module);  // another caller's won
  return true;
}

void letGoOfModule() noexcept {
  const HMODULE module = held.exchange(nullptr);
  if (!module) return;
  const HANDLE thread = ::CreateThread(nullptr, 0, letGo, module, 0, nullptr);
  if (thread) {
    ::CloseHandle(thread);
    return;
  }
  // No thread: the reference stays, and the library with it, which is
  // safe. Should a new window have taken one meanwhile, this one is kept
  // for good.
  HMODULE none = nullptr;
  held.compare_exchange_strong(none, module);
}

ModuleCall::ModuleCall() noexcept { callsInside.fetch_add(1); }
ModuleCall::~ModuleCall() { callsInside.fetch_sub(1); }

}  // namespace tolvane
