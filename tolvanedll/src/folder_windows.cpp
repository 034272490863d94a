// The registered browser windows and the queue hooks of their threads.
#include "folder_windows.h"

#include <dde.h>

#include <new>
#include <vector>

#include "folder_lock.h"
#include "module_hold.h"

namespace tolvane {
namespace {

struct ThreadHook {
  DWORD thread = 0;
  HHOOK hook = nullptr;
  size_t windows = 0;  // registered windows of the thread
};

struct FolderWindow {
  HWND window = nullptr;   // full handle
  DWORD thread = 0;        // the window's thread, whose hook counts it
  UINT queuedMessage = 0;  // the DDE message with data last taken from its queue
  LPARAM queuedLParam = 0;
};

// Browser windows may live on more than one thread.
SRWLOCK registryLock = SRWLOCK_INIT;
std::vector<FolderWindow> folderWindows;
std::vector<ThreadHook> threadHooks;

WORD handleIndex(HWND window) noexcept {
  return LOWORD(static_cast<DWORD>(reinterpret_cast<UINT_PTR>(window)));
}

struct WindowSearch {
  WORD index = 0;
  HWND found = nullptr;
};

BOOL CALLBACK matchIndex(HWND window, LPARAM lParam) {
  auto* search = reinterpret_cast<WindowSearch*>(lParam);
  if (handleIndex(window) != search->index) return TRUE;
  search->found = window;
  return FALSE;
}

ThreadHook* hookOf(DWORD thread) noexcept {
  for (ThreadHook& entry : threadHooks) {
    if (entry.thread == thread) return &entry;
  }
  return nullptr;
}

FolderWindow* registered(HWND window) noexcept {
  for (FolderWindow& entry : folderWindows) {
    if (entry.window == window) return &entry;
  }
  return nullptr;
}

bool isRegistered(HWND window) noexcept { return registered(window) != nullptr; }

// Counts one window of the thread off its hook; the hook goes with the
// thread's last window. Called with the registry locked.
void releaseHookOf(DWORD thread) noexcept {
  ThreadHook* entry = hookOf(thread);
  if (!entry || --entry->windows != 0) return;
  if (entry->hook) ::UnhookWindowsHookEx(entry->hook);
  *entry = threadHooks.back();
  threadHooks.pop_back();
}

// Forgets the registered windows that are gone without their WM_NCDESTROY
// reaching the library. Called with the registry locked.
void forgetGoneWindows() noexcept {
  std::erase_if(folderWindows, [](const FolderWindow& entry) {
    if (::IsWindow(entry.window)) return false;
    releaseHookOf(entry.thread);
    return true;
  });
}

// The DDE messages that carry data the receiver of a posted one frees.
bool carriesData(UINT message) noexcept {
  return message == WM_DDE_EXECUTE || message == WM_DDE_ACK || message == WM_DDE_DATA ||
         message == WM_DDE_POKE || message == WM_DDE_ADVISE;
}

void noteQueuedMessage(const MSG& message) noexcept {
  const HWND window = normalisedWindow(message.hwnd);
  if (!window) return;
  const ExclusiveScope scope(registryLock);
  if (FolderWindow* entry = registered(window)) {
    entry->queuedMessage = message.message;
    entry->queuedLParam = message.lParam;
  }
}

// A DDE message with data posted to the thread rather than a window is no
// part of any conversation, and nobody would free the platform's copies:
// it goes to a browser window of the thread, as from no client, which
// drops it and frees them.
void adoptThreadMessage(MSG& message) noexcept {
  const DWORD thread = ::GetCurrentThreadId();
  const ExclusiveScope scope(registryLock);
  for (const FolderWindow& entry : folderWindows) {
    if (::GetWindowThreadProcessId(entry.window, nullptr) == thread) {
      message.hwnd = entry.window;
      message.wParam = 0;
      return;
    }
  }
}

// Sees each message taken from the queue of a thread with a browser window.
// Only sent messages bypass the queue, so an initiate seen here was posted,
// and a message with data seen here brings the copy the platform made of it.
LRESULT CALLBACK onQueuedMessage(int code, WPARAM removed, LPARAM lParam) {
  const ModuleCall inside;
  if (code == HC_ACTION) {
    MSG* const message = reinterpret_cast<MSG*>(lParam);
    if (message->message == WM_DDE_INITIATE && isFolderWindow(normalisedWindow(message->hwnd))) {
      message->message = WM_NULL;
      message->wParam = 0;
      message->lParam = 0;
    } else if (carriesData(message->message) && removed == PM_REMOVE) {
      if (!message->hwnd) adoptThreadMessage(*message);
      noteQueuedMessage(*message);
    }
  }
  return ::CallNextHookEx(nullptr, code, removed, lParam);
}

}  // namespace

HWND normalisedWindow(HWND spelling) noexcept {
  if (!spelling || !::IsWindow(spelling)) return nullptr;
  // The window lists hand out full handles, while most window functions
  // answer a handle given to them as it was spelled. Two live windows never
  // share the low 16 bits (the index of the handle table), so the window of
  // the list with the same index is the window itself: among the top-level
  // windows of its thread, the descendants of its root, or the message-only
  // windows.
  WindowSearch search;
  search.index = handleIndex(spelling);
  const HWND root = ::GetAncestor(spelling, GA_ROOT);
  if (root && handleIndex(root) != search.index) {
    ::EnumChildWindows(root, matchIndex, reinterpret_cast<LPARAM>(&search));
    return search.found;
  }
  ::EnumThreadWindows(::GetWindowThreadProcessId(spelling, nullptr), matchIndex,
                      reinterpret_cast<LPARAM>(&search));
  for (HWND window = nullptr; !search.found;) {
    window = ::FindWindowExA(HWND_MESSAGE, window, nullptr, nullptr);
    if (!window) break;
    if (handleIndex(window) == search.index) search.found = window;
  }
  return search.found;
}

void guardFolderWindow(HWND window) noexcept {
  window = normalisedWindow(window);
  if (!window) return;
  const DWORD thread = ::GetWindowThreadProcessId(window, nullptr);
  const ExclusiveScope scope(registryLock);
  forgetGoneWindows();
  if (isRegistered(window)) return;
  try {
    folderWindows.reserve(folderWindows.size() + 1);
    threadHooks.reserve(threadHooks.size() + 1);
  } catch (const std::bad_alloc&) {
    return;  // not registered: its initiates are refused
  }
  // While a window or hook of the library exists its code may run, so the
  // library holds itself loaded; without that hold nothing is registered.
  if (!holdModule()) return;
  folderWindows.push_back({window, thread});
  if (ThreadHook* entry = hookOf(thread)) {
    ++entry->windows;
    return;
  }
  // Without a hook the thread's window answers no same-thread initiate.
  const HHOOK hook = ::SetWindowsHookExA(WH_GETMESSAGE, onQueuedMessage, nullptr, thread);
  threadHooks.push_back({thread, hook, 1});
}

void unguardFolderWindow(HWND window) noexcept {
  // At WM_NCDESTROY the window is out of the window lists already, so its
  // handle cannot be normalised; the system passes the full one.
  if (!window) return;
  const ExclusiveScope scope(registryLock);
  FolderWindow* const found = registered(window);
  if (!found) return;
  const DWORD thread = found->thread;
  *found = folderWindows.back();
  folderWindows.pop_back();
  releaseHookOf(thread);
  forgetGoneWindows();
  if (folderWindows.empty()) letGoOfModule();
}

bool isFolderWindow(HWND window) noexcept {
  if (!window) return false;
  const ExclusiveScope scope(registryLock);
  return isRegistered(window);
}

bool takeQueuedMessage(HWND window, UINT message, LPARAM lParam) noexcept {
  if (!window || !lParam) return false;
  const ExclusiveScope scope(registryLock);
  FolderWindow* const entry = registered(window);
  if (!entry || entry->queuedMessage != message || entry->queuedLParam != lParam) return false;
  entry->queuedMessage = 0;
  entry->queuedLParam = 0;
  return true;
}

#ifdef TOLVANE_TEST_SWITCHES
namespace test_switches {
bool windowsExecuteRules = false;
}  // namespace test_switches
#endif

bool platformLeavesExecuteCopies() noexcept {
#ifdef TOLVANE_TEST_SWITCHES
  if (test_switches::windowsExecuteRules) return false;
#endif
  static const bool leavesCopies = [] {
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
  }();
  return leavesCopies;
}

bool isQueueGuarded(HWND window) noexcept {
  if (!window) return false;
  const DWORD thread = ::GetWindowThreadProcessId(window, nullptr);
  const ExclusiveScope scope(registryLock);
  const ThreadHook* entry = hookOf(thread);
  return isRegistered(window) && entry && entry->hook;
}

}  // namespace tolvane
