// The table of live folder DDE conversations. It is small: the shell holds
// one conversation per request and ends it at once. An entry whose client
// window is gone (a client that never terminated) is taken for a new one.
#include "folder_conversations.h"

#include <cstddef>

namespace tolvane {
namespace {

struct Conversation {
  HWND server = nullptr;
  HWND client = nullptr;
};

constexpr size_t kMaxConversations = 16;

// Browser windows may live on more than one thread.
SRWLOCK tableLock = SRWLOCK_INIT;
Conversation table[kMaxConversations];

class TableScope {
 public:
  TableScope() noexcept { ::AcquireSRWLockExclusive(&tableLock); }
  ~TableScope() { ::ReleaseSRWLockExclusive(&tableLock); }
  TableScope(const TableScope&) = delete;
  TableScope& operator=(const TableScope&) = delete;
};

Conversation* find(HWND server, HWND client) noexcept {
  for (Conversation& entry : table) {
    if (entry.server && entry.server == server && entry.client == client) return &entry;
  }
  return nullptr;
}

}  // namespace

bool beginConversation(HWND server, HWND client) noexcept {
  if (!server || !client) return false;
  const TableScope scope;
  if (find(server, client)) return true;
  for (Conversation& entry : table) {
    if (!entry.server || !::IsWindow(entry.client) || !::IsWindow(entry.server)) {
      entry = {server, client};
      return true;
    }
  }
  return false;
}

bool isLiveConversation(HWND server, HWND client) noexcept {
  if (!server || !client) return false;
  const TableScope scope;
  return find(server, client) != nullptr && ::IsWindow(client);
}

void endConversation(HWND server, HWND client) noexcept {
  const TableScope scope;
  if (Conversation* entry = find(server, client)) *entry = {};
}

void endConversations(HWND server) noexcept {
  const TableScope scope;
  for (Conversation& entry : table) {
    if (entry.server == server) entry = {};
  }
}

}  // namespace tolvane
