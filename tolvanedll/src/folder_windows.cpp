// The registered browser windows and the queue hooks of their threads.
#include "folder_windows.h"

#include <dde.h>

#include <algorithm>
#include <new>
#include <vector>

#include "folder_lock.h"

namespace tolvane {
namespace {

struct ThreadHook {
  DWORD thread = 0;
  HHOOK hook = nullptr;
  size_t windows = 0;  // registered windows of the thread
};

// Browser windows may live on more than one thread.
SRWLOCK registryLock = SRWLOCK_INIT;
std::vector<HWND> folderWindows;  // full handles
std::vector<ThreadHook> threadHooks;

// A host that unloads the library while a browser window lives must not
// keep a hook whose procedure is gone. Defined after the tables, so it
// runs before they are destroyed.
struct HooksAtUnload {
  ~HooksAtUnload() {
    for (const ThreadHook& entry : threadHooks) {
      if (entry.hook) ::UnhookWindowsHookEx(entry.hook);
    }
  }
} hooksAtUnload;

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

bool isRegistered(HWND window) noexcept {
  return std::find(folderWindows.begin(), folderWindows.end(), window) != folderWindows.end();
}

// Sees each message taken from the queue of a thread with a browser window.
// Only sent messages bypass the queue, so an initiate seen here was posted.
LRESULT CALLBACK onQueuedMessage(int code, WPARAM removed, LPARAM lParam) {
  if (code == HC_ACTION) {
    MSG* const message = reinterpret_cast<MSG*>(lParam);
    if (message->message == WM_DDE_INITIATE && isFolderWindow(normalisedWindow(message->hwnd))) {
      message->message = WM_NULL;
      message->wParam = 0;
      message->lParam = 0;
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
  // Windows destroyed without their WM_DESTROY reaching the library.
  std::erase_if(folderWindows, [](HWND entry) { return !::IsWindow(entry); });
  if (isRegistered(window)) return;
  try {
    folderWindows.reserve(folderWindows.size() + 1);
    threadHooks.reserve(threadHooks.size() + 1);
  } catch (const std::bad_alloc&) {
    return;  // not registered: its same-thread initiates are refused
  }
  folderWindows.push_back(window);
  if (ThreadHook* entry = hookOf(thread)) {
    ++entry->windows;
    return;
  }
  // Without a hook the thread's window answers no same-thread initiate.
  const HHOOK hook = ::SetWindowsHookExA(WH_GETMESSAGE, onQueuedMessage, nullptr, thread);
  threadHooks.push_back({thread, hook, 1});
}

void unguardFolderWindow(HWND window) noexcept {
  window = normalisedWindow(window);
  if (!window) return;
  const DWORD thread = ::GetWindowThreadProcessId(window, nullptr);
  const ExclusiveScope scope(registryLock);
  const auto found = std::find(folderWindows.begin(), folderWindows.end(), window);
  if (found == folderWindows.end()) return;
  folderWindows.erase(found);
  ThreadHook* entry = hookOf(thread);
  if (!entry || --entry->windows != 0) return;
  if (entry->hook) ::UnhookWindowsHookEx(entry->hook);
  *entry = threadHooks.back();
  threadHooks.pop_back();
}

bool isFolderWindow(HWND window) noexcept {
  if (!window) return false;
  const ExclusiveScope scope(registryLock);
  return isRegistered(window);
}

bool isQueueGuarded(HWND window) noexcept {
  if (!window) return false;
  const DWORD thread = ::GetWindowThreadProcessId(window, nullptr);
  const ExclusiveScope scope(registryLock);
  const ThreadHook* entry = hookOf(thread);
  return isRegistered(window) && entry && entry->hook;
}

}  // namespace tolvane
