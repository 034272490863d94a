// The table of live folder DDE conversations. One entry per client window:
// the table grows only with distinct live windows of this process, and an
// entry whose client or server window is gone is freed at the next change.
#include "folder_conversations.h"

#include <new>
#include <vector>

#include "folder_lock.h"

namespace tolvane {
namespace {

struct Conversation {
  HWND server = nullptr;  // full handles
  HWND client = nullptr;
};

// Browser windows may live on more than one thread.
SRWLOCK tableLock = SRWLOCK_INIT;
std::vector<Conversation> table;

// A full handle stops naming its window once the window is destroyed, even
// when a new window takes its place in the handle table.
void freeEntriesOfGoneWindows() noexcept {
  std::erase_if(table, [](const Conversation& entry) {
    return !::IsWindow(entry.client) || !::IsWindow(entry.server);
  });
}

Conversation* findClient(HWND client) noexcept {
  for (Conversation& entry : table) {
    if (entry.client == client) return &entry;
  }
  return nullptr;
}

}  // namespace

bool beginConversation(HWND server, HWND client) noexcept {
  if (!server || !client) return false;
  const ExclusiveScope scope(tableLock);
  freeEntriesOfGoneWindows();
  if (const Conversation* entry = findClient(client)) {
    return entry->server == server;
  }
  try {
    table.push_back({server, client});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool isLiveConversation(HWND server, HWND client) noexcept {
  if (!server || !client) return false;
  const ExclusiveScope scope(tableLock);
  const Conversation* entry = findClient(client);
  return entry && entry->server == server && ::IsWindow(client) && ::IsWindow(server);
}

bool endConversation(HWND server, HWND client) noexcept {
  if (!server || !client) return false;
  const ExclusiveScope scope(tableLock);
  Conversation* entry = findClient(client);
  if (!entry || entry->server != server) return false;
  *entry = table.back();
  table.pop_back();
  return ::IsWindow(client) != FALSE;
}

void endConversations(HWND server) noexcept {
  const ExclusiveScope scope(tableLock);
  std::erase_if(table, [server](const Conversation& entry) { return entry.server == server; });
}

size_t conversationCount() noexcept {
  const ExclusiveScope scope(tableLock);
  freeEntriesOfGoneWindows();
  return table.size();
}

}  // namespace tolvane
