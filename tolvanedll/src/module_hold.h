// The library's hold on itself while a browser window or queue hook of its
// own exists. A host may call FreeLibrary while its browser window lives;
// the window's messages and the thread's hook still run the library's code,
// so the library keeps a reference of its own (GetModuleHandleEx) until the
// last of them is gone, and lets go of it from a thread of its own once no
// caller is inside its code: nothing of the library runs after the last
// FreeLibrary. Nothing here runs inside DllMain.
#pragma once

namespace tolvane {

// Takes the library's reference on itself unless it holds one; false when
// the loader refused it.
bool holdModule() noexcept;
// Gives the reference up, from a thread of its own that waits until no call
// counted by ModuleCall is inside the library, then ends with
// FreeLibraryAndExitThread. Without that thread (none could be made) the
// reference is kept: the library stays loaded, which is safe.
void letGoOfModule() noexcept;

// Counts a call that came into the library from outside (the window
// procedure, the queue hook) for its whole length.
class ModuleCall {
 public:
  ModuleCall() noexcept;
  ~ModuleCall();
  ModuleCall(const ModuleCall&) = delete;
  ModuleCall& operator=(const ModuleCall&) = delete;
};

}  // namespace tolvane
